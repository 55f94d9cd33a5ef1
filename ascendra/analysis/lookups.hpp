// The globals that a session reads at every bet and loop test (`stop`,
// `Quotalis` and its `spin_wheel`, `round`) and the `Ascendra_Simulator` that
// the percentage reads before every session, kept between reads for as long
// as nothing can have changed them.
//
// Each is looked up as the module's code would look it up (its namespace,
// then the built-ins of the calling frame; a plain module's attribute in its
// dictionary). Between two calls back into Python nothing can change them, so
// an answer holds until the next such call; a dict watcher of the module's own
// counts the changes of these names in the dictionaries they came from, so
// that after a call one comparison with that count tells whether the answers
// still hold. The watcher sees every change, including those a wheel or a
// comparison makes while a session runs. Without a free watcher the answers
// go after every call.
#pragma once

#include "capi/object.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace ascendra {
class Module;
}

namespace ascendra::analysis {

// How many times a watched dictionary has changed one of the names that
// WatchedNames keeps. A watcher's callback is told no more than the
// dictionary, so the count is the process's; only the module's own watcher
// adds to it, and kept answers are compared with it only within one call.
// Plain data, touched only while holding the GIL.
inline std::uint64_t g_changes = 0;

// What the module keeps for the look-ups for the life of its data block: the
// C function of the built-in round, its dict watcher, and the dictionaries
// watched while calls of the analysis run. Dictionaries are watched only
// while a call runs, so that a freed watcher leaves no marks on them.
class LookupCache {
public:
    // Made at the module's execute step: finds the built-in round.
    LookupCache();
    // The watcher goes back to the interpreter.
    ~LookupCache();
    LookupCache(const LookupCache&) = delete;
    LookupCache& operator=(const LookupCache&) = delete;

    // Whether `callable` is the interpreter's built-in round (false when none
    // was found at the execute step).
    [[nodiscard]] bool is_builtin_round(capi::Borrowed callable) const noexcept {
        return builtin_round_ != nullptr && PyCFunction_Check(callable.get()) &&
               PyCFunction_GET_FUNCTION(callable.get()) == builtin_round_;
    }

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

private:
    void unwatch_all() noexcept;

    PyCFunction builtin_round_ = nullptr;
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
//
// The kept answers hold until the next call back into Python. Whoever makes
// one (or releases an object, or lets signal handlers run: anything that may
// run Python code) calls sync() after it, before the next read.
class WatchedNames {
public:
    explicit WatchedNames(const Module& module);
    ~WatchedNames();
    WatchedNames(const WatchedNames&) = delete;
    WatchedNames& operator=(const WatchedNames&) = delete;

    [[nodiscard]] const Module& module() const noexcept { return module_; }

    // After a call back into Python: one comparison with the change count,
    // and the kept answers go when a watched name may have changed.
    void sync() {
        if (seen_ != g_changes) forget();
    }

    // One step of a long run (a bet, a session): every 1024 of them let
    // pending signals run, so that Ctrl-C stops it.
    void tick() {
        if (++ticks_ % kTicksBetweenSignalChecks == 0) check_signals();
    }

    // `cons_wins < stop`, with `stop` as the global holds it now (NameError
    // while it is unassigned).
    [[nodiscard]] bool below_stop(std::int64_t cons_wins) {
        // The answer true is the kept int's alone; false (once a session) is
        // looked at again, as is everything while no int is kept.
        if (cons_wins < int_stop_) return true;
        return below_stop_otherwise(cons_wins);
    }

    // Quotalis.spin_wheel(), both names as they are bound now. A module's
    // class can be reassigned without touching any dictionary, so the kept
    // wheel also needs Quotalis to be a plain module still. The kept
    // reference holds the wheel for as long as it runs.
    // The result goes into `result`, whose former value is released after the call.
    void spin_wheel(capi::Owned& result) {
        if (wheel_ && Py_IS_TYPE(quotalis_.get(), &PyModule_Type)) {
            result = capi::call_without_arguments(wheel_, no_arguments_);
        } else {
            result = spin_wheel_otherwise();
        }
    }

    // What a run of spins on native numbers reads of the kept answers, taken
    // once when every one of them is kept: `stop` as an int, the wheel and the
    // Quotalis it came from (borrowed from the kept references, which go only
    // at a sync that finds a change), the empty tuple that the wheel's calls
    // take (capi::call_without_arguments), `round` the built-in, and the change
    // count that they hold for. While g_changes still equals `seen`, nothing
    // has changed them; Quotalis' class is the one thing to look at again
    // before every call. `ticks_left` counts the ticks before the one that
    // lets signals run, which is the general loop's.
    struct KeptSpin {
        PyObject* quotalis;
        PyObject* wheel;
        PyObject* no_arguments;
        std::int64_t stop;
        std::uint64_t seen;
        std::uint32_t ticks_left;
    };
    [[nodiscard]] bool kept_spin(KeptSpin& kept) const noexcept {
        if (!stop_is_int_ || !wheel_ || round_ != RoundKind::builtin || seen_ != g_changes) return false;
        kept = {.quotalis = quotalis_.get(),
                .wheel = wheel_.get(),
                .no_arguments = no_arguments_.get(),
                .stop = int_stop_,
                .seen = seen_,
                .ticks_left = kTicksBetweenSignalChecks - 1 - ticks_ % kTicksBetweenSignalChecks};
        return true;
    }
    // The ticks that a run of spins took, fewer than `ticks_left`.
    void add_ticks(std::uint32_t ticks) noexcept { ticks_ += ticks; }

    // Whether the global `round` is now the interpreter's built-in (false
    // when there is none).
    [[nodiscard]] bool round_is_builtin() {
        if (round_ == RoundKind::builtin) return true;
        return look_up_round() == RoundKind::builtin;
    }
    // The global `round` now; NameError when there is none.
    [[nodiscard]] capi::Owned round();
    // The global Ascendra_Simulator now.
    [[nodiscard]] capi::Owned simulator();
    // Whether the global Ascendra_Simulator is now the function of this
    // module implemented by `implementation`.
    [[nodiscard]] bool simulator_is(FastcallFunction implementation);
    // The same from the kept answer alone, which a run of spins reads while
    // g_changes still equals the count its KeptSpin holds: false when none is kept.
    [[nodiscard]] bool kept_simulator_is(FastcallFunction implementation) const noexcept;

private:
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};  // a count that 64 bits never reach
    static constexpr std::uint32_t kTicksBetweenSignalChecks = 1024;

    enum class RoundKind : unsigned char { unknown, builtin, other };

    void forget();
    void check_signals();
    [[nodiscard]] bool below_stop_otherwise(std::int64_t cons_wins);
    [[nodiscard]] capi::Owned spin_wheel_otherwise();
    [[nodiscard]] RoundKind look_up_round();
    // The global of that name, or null when neither dictionary has it.
    [[nodiscard]] PyObject* find(capi::Borrowed key) const;
    // The global's value, kept in `kept`; NameError when there is none.
    [[nodiscard]] capi::Borrowed global(capi::Owned& kept, capi::Borrowed key);

    const Module& module_;
    LookupCache& cache_;
    PyObject* builtins_;        // borrowed from the calling frame
    capi::Owned no_arguments_;  // the empty tuple, for the wheel's calls
    bool watching_ = false;
    // The change count when the kept answers were last known to hold; kNever
    // when nothing would tell of a change, so that they go at every sync.
    std::uint64_t seen_ = kNever;
    std::uint32_t ticks_ = 0;

    // The kept answers (null: not kept).
    capi::Owned stop_;
    // `stop` as an exact int, clamped to 64 bits (no count of wins reaches
    // the ends); the least int64, which no count is below, while none is kept.
    bool stop_is_int_ = false;
    std::int64_t int_stop_ = std::numeric_limits<std::int64_t>::min();
    capi::Owned quotalis_, wheel_;
    capi::Owned round_object_;
    RoundKind round_ = RoundKind::unknown;
    capi::Owned simulator_;
};

}  // namespace ascendra::analysis
