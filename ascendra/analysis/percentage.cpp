// Ascendra_Percentage(base_unit, initial_balance, goal, max_loss, quiet).
#include "ascendra/analysis/percentage.hpp"

#include "ascendra/form_data.hpp"
#include "ascendra/functions.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace analysis {
namespace {

constexpr int kRepetition = 10000;

// Ascendra_Simulator(...) == "yes", for a simulator that is not this
// module's own: called as it is bound now.
bool other_session_succeeds(WatchedNames& names, const SessionAmounts& amounts) {
    capi::Owned simulator = names.simulator();
    capi::Owned answer =
        capi::call(simulator, amounts.base_unit, amounts.initial_balance, amounts.goal, amounts.max_loss);
    return capi::equals(answer, names.module().name(Name::answer_yes));
}

}  // namespace

capi::Owned success_percentage(const Module& module, const SessionAmounts& amounts, capi::Borrowed quiet,
                               StopWins stop_wins) {
    if (!capi::truth(quiet)) {
        capi::Owned print = module.global(Name::print);
        capi::Owned line = capi::text("Please wait while calculating the probability ...");
        capi::discard(capi::call(print, line));
    }
    if (stop_wins == StopWins::from_form_data) {
        capi::Owned data = form_data::read_sequence(module);
        capi::Owned stop = form_data::stop_wins_count(module, data);
        module.set_global(Name::stop, stop);
    }

    WatchedNames names(module);
    const SessionPlan plan(amounts);
    // Ascendra_Simulator looked up before every session; this module's own plays its session here.
    const long long result = plan.successes(names, kRepetition, {ascendra_simulator, other_session_succeeds});
    // result * 100 / repetition: both are exact doubles, and IEEE division
    // rounds like Python's true division of ints.
    return capi::floating(static_cast<double>(result * 100) / static_cast<double>(kRepetition));
}

}  // namespace analysis

namespace {

constexpr capi::Parameters<5> kParameters{
    "Ascendra_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "quiet"}, 5};

}  // namespace

PyObject* ascendra_percentage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        const Module module(capi::Borrowed{self});
        const analysis::SessionAmounts amounts{arguments[0], arguments[1], arguments[2], arguments[3]};
        return analysis::success_percentage(module, amounts, arguments[4], analysis::StopWins::from_form_data);
    });
}

}  // namespace ascendra
