// The globals that a session reads at every bet and loop test (`stop`,
// `Quotalis` and its `spin_wheel`, `round`) and the `Ascendra_Simulator` that
// the percentage reads before every session.
//
// Each is looked up as the module's code would look it up (its namespace,
// then the built-ins of the calling frame; a plain module's attribute in its
// dictionary), and the answer is kept until one of the dictionaries it came
// from changes one of these names. A single dict watcher for the whole
// process counts such changes; it sees every change, including those a wheel
// or a comparison makes while a session runs. Without a free watcher every
// read is a fresh look-up.
#pragma once

#include "ascendra/module_state.hpp"

#include <cstdint>

namespace ascendra::analysis {

class WatchedNames {
public:
    // For one call of the module's functions: the built-ins of the calling
    // frame stay the same for as long as the call runs.
    explicit WatchedNames(const Module& module);

    [[nodiscard]] const Module& module() const noexcept { return module_; }

    // The value of the global `stop` now; NameError while it is unassigned.
    [[nodiscard]] capi::Owned stop();
    // Quotalis.spin_wheel now.
    [[nodiscard]] capi::Owned spin_wheel();
    // Whether the global `round` is now the interpreter's built-in.
    [[nodiscard]] bool round_is_builtin();
    // The global Ascendra_Simulator now.
    [[nodiscard]] capi::Owned simulator();

private:
    struct Entry {
        std::uint64_t changes = 0;  // the change count when `value` was found
        capi::Owned value;
    };

    [[nodiscard]] bool fresh(const Entry& entry) const noexcept;
    void keep(Entry& entry, capi::Borrowed value) const;
    // The global `name`, or null when neither dictionary has it.
    [[nodiscard]] PyObject* find(Name name) const;
    [[nodiscard]] capi::Owned global(Entry& entry, Name name);

    const Module& module_;
    PyObject* builtins_;  // borrowed from the calling frame
    bool watching_;
    Entry stop_, quotalis_, spin_wheel_, round_, simulator_;
    bool round_is_builtin_ = false;
};

}  // namespace ascendra::analysis
