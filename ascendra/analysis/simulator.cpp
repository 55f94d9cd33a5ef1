// Ascendra_Simulator(base_unit, initial_balance, goal, max_loss): one session
// on the host's wheel, answered "yes" or "no".
#include "ascendra/analysis/session.hpp"
#include "ascendra/functions.hpp"
#include "ascendra/module_state.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<4> kParameters{
    "Ascendra_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}, 4};

}  // namespace

// Declared noexcept, so an exception leaving it would end the process; all the work therefore runs
// inside the boundary.
PyObject* ascendra_simulator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        const Module module(capi::Borrowed{self});
        // Borrowed is enough here: the caller holds its arguments until this call returns, which
        // outlasts the plan.
        const analysis::SessionAmounts amounts{arguments[0], arguments[1], arguments[2], arguments[3]};
        const analysis::SessionPlan plan(amounts);
        // Keeps a reference to `module` and a borrowed pointer to the calling frame's built-ins,
        // so it is made per call.
        analysis::WatchedNames names(module);
        const bool reached = plan.play(names);
        // Both answers are non-empty strings, hence truthy in Python; callers must compare the
        // text.
        return capi::Owned::incref(module.name(reached ? Name::answer_yes : Name::answer_no));
    });
}

}  // namespace ascendra
