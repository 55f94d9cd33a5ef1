// The globals that a session reads at every bet and loop test (`stop`,
// `Quotalis` and its `spin_wheel`, `round`) and the `Ascendra_Simulator` that
// the percentage reads before every session, kept between reads for as long
// as nothing can have changed them.
//
// Each is looked up as the module's code would look it up (its namespace,
// then the built-ins of the calling frame; a plain module's attribute in its
// dictionary), and the answer is kept until one of the dictionaries it came
// from changes one of these names. A dict watcher of the module's own counts
// such changes; it sees every change, including those a wheel or a comparison
// makes while a session runs. Without a free watcher every read is a fresh
// look-up.
#pragma once

#include "capi/ref.hpp"

#include <array>
#include <cstdint>

namespace ascendra {
class Module;
}

namespace ascendra::analysis {

// How many times a watched dictionary has changed one of the names that
// WatchedNames keeps. A watcher's callback is told no more than the
// dictionary, so the count is the process's; only the module's own watcher
// adds to it, and a kept answer is compared with it only within one call.
// Plain data, touched only while holding the GIL.
inline std::uint64_t g_changes = 0;

// What the module keeps for the look-ups: its dict watcher, and the
// dictionaries watched while calls of the analysis run. Dictionaries are
// watched only while a call runs, so that a freed watcher leaves no marks on
// them. Plain data that is valid when zeroed, as a module's state starts.
class LookupCache {
public:
    // The watcher's id, registered at the module's first call; -1 when the
    // interpreter had none free then.
    [[nodiscard]] int watcher() noexcept;

    // Around every call that keeps answers: the last one to end stops
    // watching the dictionaries.
    void enter() noexcept { ++calls_; }
    void leave() noexcept;

    // Watches `dict` until the last running call ends; false when no more
    // dictionaries can be held (the answers from it are then not kept).
    [[nodiscard]] bool watch(capi::Borrowed dict);

    // The module's free step: the watcher goes back to the interpreter.
    void release() noexcept;

private:
    void unwatch_all() noexcept;

    int registration_ = 0;  // 0: not tried yet; id + 1 once registered; -1: none was free
    int calls_ = 0;
    std::array<PyObject*, 6> watched_{};  // owned while watched
};

// The C function of a module function, as PyMethodDef holds it.
using FastcallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

// Whether `callable` is still the function of `module_object` implemented by
// `implementation`, so that its C code may run directly. Only the identity of
// the C code counts: whatever else a host binds to the name is called.
[[nodiscard]] inline bool is_module_function(capi::Borrowed callable, FastcallFunction implementation,
                                             capi::Borrowed module_object) noexcept {
    PyObject* object = callable.get();
    return PyCFunction_Check(object) &&
           PyCFunction_GET_FUNCTION(object) ==
               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(implementation)) &&
           PyCFunction_GET_SELF(object) == module_object.get();
}

// The look-ups of one call of the module's functions: the built-ins of the
// calling frame stay the same for as long as the call runs.
class WatchedNames {
public:
    explicit WatchedNames(const Module& module);
    ~WatchedNames();
    WatchedNames(const WatchedNames&) = delete;
    WatchedNames& operator=(const WatchedNames&) = delete;

    [[nodiscard]] const Module& module() const noexcept { return module_; }

    // The value of the global `stop` now; NameError while it is unassigned.
    // Kept alive here until the next call of this object.
    [[nodiscard]] capi::Borrowed stop() {
        if (fresh(stop_)) return stop_.value;
        return look_up_stop();
    }
    // Quotalis.spin_wheel(), both names looked up now.
    [[nodiscard]] capi::Owned spin_wheel();
    // Whether the global `round` is now the interpreter's built-in (false
    // when there is none).
    [[nodiscard]] bool round_is_builtin() {
        if (fresh(round_)) return round_is_builtin_;
        return look_up_round();
    }
    // The global `round` now; NameError when there is none.
    [[nodiscard]] capi::Owned round();
    // The global Ascendra_Simulator now.
    [[nodiscard]] capi::Owned simulator();

private:
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};  // a count that 64 bits never reach

    struct Entry {
        // The change count when `value` was found; kNever while nothing is
        // kept, or when nothing would tell of a change.
        std::uint64_t changes = kNever;
        capi::Owned value;
    };

    [[nodiscard]] static bool fresh(const Entry& entry) noexcept { return entry.changes == g_changes; }
    void keep(Entry& entry, capi::Borrowed value) const;
    [[nodiscard]] bool look_up_round();
    [[nodiscard]] capi::Borrowed look_up_stop();
    // The global of that name, or null when neither dictionary has it.
    [[nodiscard]] PyObject* find(capi::Borrowed key) const;
    // The global's value, kept in `entry`.
    [[nodiscard]] capi::Borrowed global(Entry& entry, capi::Borrowed key);

    const Module& module_;
    LookupCache& cache_;
    PyObject* builtins_;  // borrowed from the calling frame
    bool watching_ = false;
    Entry stop_, quotalis_, spin_wheel_, round_, simulator_;
    bool round_is_builtin_ = false;
};

}  // namespace ascendra::analysis
