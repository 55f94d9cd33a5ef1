// Ascendra_Optimal_Base_Unit(casino, table, currency, initial_balance, goal,
// max_loss): the host's base unit with the best success percentage.
#include "ascendra/analysis/percentage.hpp"
#include "ascendra/functions.hpp"
#include "ascendra/host.hpp"
#include "capi/arguments.hpp"

namespace ascendra {
namespace {

constexpr capi::Parameters<6> kParameters{
    "Ascendra_Optimal_Base_Unit", {"casino", "table", "currency", "initial_balance", "goal", "max_loss"}, 6};

bool eligible(capi::Borrowed candidate, capi::Borrowed initial_balance, capi::Borrowed goal, capi::Borrowed max_loss) {
    return capi::compare(candidate, goal, Py_LE) && capi::compare(candidate, initial_balance, Py_LE) &&
           capi::compare(candidate, max_loss, Py_LE);
}

// The quiet success percentage of one eligible candidate, through the
// module's Ascendra_Percentage as it is bound now. Only the search's first
// run of this module's own percentage takes the stop-wins count from the
// form-data file; it leaves the file empty, so the later ones use the `stop`
// it assigned instead of waiting for the host to save the form again.
class CandidateRuns {
public:
    explicit CandidateRuns(const Module& module) noexcept : module_(module) {}

    capi::Owned percentage(capi::Borrowed candidate, capi::Borrowed initial_balance, capi::Borrowed goal,
                           capi::Borrowed max_loss) {
        capi::Owned function = module_.global(Name::Ascendra_Percentage);
        capi::Borrowed quiet(Py_True);
        if (!analysis::is_module_function(function, ascendra_percentage, module_.object())) {
            return capi::call(function, candidate, initial_balance, goal, max_loss, quiet);
        }
        const analysis::SessionAmounts amounts{candidate, initial_balance, goal, max_loss};
        const auto stop_wins = stop_assigned_ ? analysis::StopWins::as_assigned : analysis::StopWins::from_form_data;
        capi::Owned value = analysis::success_percentage(module_, amounts, quiet, stop_wins);
        stop_assigned_ = true;
        return value;
    }

private:
    const Module& module_;
    bool stop_assigned_ = false;
};

capi::Owned optimal_base_unit(const Module& module, const capi::Arguments<6>& arguments) {
    const capi::Borrowed casino = arguments[0], table = arguments[1], currency = arguments[2];
    const capi::Borrowed initial_balance = arguments[3], goal = arguments[4], max_loss = arguments[5];

    {
        capi::Owned print = module.global(Name::print);
        capi::Owned line = capi::text("Please wait while calculating the optimal base unit ...");
        capi::discard(capi::call(print, line));
    }
    capi::Owned results = capi::new_list();
    capi::Owned base_units = Host(module).rotavia(Name::get_base_units, casino, table, currency);

    capi::Owned not_eligible = capi::floating(0.0);
    CandidateRuns runs(module);
    capi::Owned candidates = capi::check(PyObject_GetIter(base_units.get()));
    while (capi::Owned candidate = capi::Owned::steal(PyIter_Next(candidates.get()))) {
        capi::check_signals();  // also a long walk over ineligible candidates stops on Ctrl-C
        if (eligible(candidate, initial_balance, goal, max_loss)) {
            capi::Owned value = runs.percentage(candidate, initial_balance, goal, max_loss);
            capi::append(results, value);
        } else {
            capi::append(results, not_eligible);
        }
    }
    if (PyErr_Occurred() != nullptr) capi::throw_pending();

    capi::Owned max = module.global(Name::max);
    capi::Owned max_percentage = capi::call(max, results);
    capi::Owned index = capi::call_method(results, module.name(Name::index), max_percentage);
    capi::Owned chosen = capi::item(base_units, index);
    return capi::tuple(chosen, max_percentage);
}

}  // namespace

PyObject* ascendra_optimal_base_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
    return capi::boundary([&]() -> capi::Owned {
        const auto arguments = capi::bind(kParameters, args, nargs, kwnames);
        return optimal_base_unit(Module(capi::Borrowed{self}), arguments);
    });
}

}  // namespace ascendra
