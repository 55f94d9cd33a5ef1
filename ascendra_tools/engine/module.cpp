// The engine's extension module: `walk`, over the state walk of walk.hpp,
// `system_walk`, over the system walk of system_walk.hpp, `season`, over the
// season's convolution of season.hpp, the two errors they raise instead of
// guessing, and the least a system walk's node costs (NODE_BYTES walked or
// bet by bet, ELIMINATED_NODE_BYTES eliminated), for a caller that knows
// before any table how many nodes a walk needs at least.
#include "ascendra_tools/engine/binding.hpp"
#include "ascendra_tools/engine/module_state.hpp"
#include "ascendra_tools/engine/system_walk.hpp"
#include "ascendra_tools/engine/walk.hpp"
#include "capi/arguments.hpp"
#include "capi/module_frame.hpp"
#include "capi/object.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <string>

namespace ascendra_engine {
namespace {

using capi::Borrowed;
using capi::Owned;

// The figures by their result keys, in the order of Figure.
constexpr std::array<Name, figure_count> kFigureNames{
    Name::p_success,     Name::p_profit,         Name::p_stop,          Name::p_floor,
    Name::p_won,         Name::p_lost,           Name::p_tied,          Name::p_table_limit,
    Name::expected_bets, Name::expected_wagered, Name::expected_profit, Name::sd_profit,
};

// Each figure is a float good to the tolerance, or None with its upper bound in "bounds".
Owned result_dict(const Module& module, const WalkResult& result) {
    Owned dict = capi::check(PyDict_New());
    Owned bounds = capi::check(PyDict_New());
    auto put = [&](Name key, Owned item) { capi::set_item(dict, module.name(key), item); };
    for (std::size_t i = 0; i < figure_count; ++i) {
        // The walk sets a bound only for a figure that misses the tolerance or is too small to
        // carry, so a bound above 0 is the sign that the figure itself must not be given.
        if (result.bounds[i] > 0) {
            put(kFigureNames[i], Owned::incref(capi::none()));
            Owned bound = capi::floating(result.bounds[i]);
            capi::set_item(bounds, module.name(kFigureNames[i]), bound);
        } else {
            put(kFigureNames[i], capi::floating(result.figures[i]));
        }
    }
    // Moved in only after the loop has filled it, and put in even when empty, so the key is there
    // for callers in either case.
    put(Name::bounds, std::move(bounds));
    put(Name::unresolved, capi::floating(result.unresolved));
    put(Name::dropped, capi::floating(result.dropped));
    put(Name::rounding_bound, capi::floating(result.rounding_bound));
    put(Name::tail_mass, capi::floating(result.tail_mass));
    put(Name::run_starts, capi::check(PyLong_FromSize_t(result.run_starts)));
    put(Name::states, capi::check(PyLong_FromSize_t(result.states)));
    put(Name::estimated_states, capi::check(PyLong_FromSize_t(result.estimated_states)));
    put(Name::sweeps, capi::check(PyLong_FromSize_t(result.sweeps)));
    put(Name::steps, capi::check(PyLong_FromUnsignedLongLong(result.steps)));
    put(Name::went_back_up, capi::boolean(result.went_back_up));
    put(Name::closed_form, capi::boolean(result.closed_form));
    // Parallel lists in ascending order of balance: masses[i] is the probability of ending at
    // balances[i]. Endings too unlikely to list are summed in tail_mass.
    put(Name::balances, float_list(result.balances));
    put(Name::masses, float_list(result.masses));
    return dict;
}

constexpr capi::Parameters<17> kWalkParameters{
    "walk",
    {"base_unit", "initial_balance", "goal", "max_loss", "stop", "live", "p_win", "p_zero_back", "max_stake",
     "byte_budget", "tolerance", "work_limit", "progress", "progress_interval", "distribution", "p_success",
     "state_limit"},
    14,
};

// walk(base_unit, initial_balance, goal, max_loss, stop, live, p_win,
//      p_zero_back, max_stake, byte_budget, tolerance, work_limit, progress,
//      progress_interval, distribution=True, p_success=None, state_limit=0) -> dict
//
// `tolerance` is the relative accuracy a figure needs to be given as a value;
// `distribution` false leaves the final balances out (empty lists);
// `p_success`, when given, is P(success) as arithmetic settles it (0 or 1),
// given as it is: the walk does not go deeper for it; `state_limit` above 0
// raises StateLimitExceeded as soon as the walk's estimate of its states
// passes it (a closed form is never refused).
PyObject* walk_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return capi::boundary([&]() -> Owned {
        const Module module{Borrowed(self)};
        const auto bound = capi::bind(kWalkParameters, args, nargs, kwnames);
        WalkInput input;
        input.base_unit = amount(bound[0], "base_unit");
        input.initial_balance = amount(bound[1], "initial_balance");
        input.goal = amount(bound[2], "goal");
        input.max_loss = amount(bound[3], "max_loss");
        input.stop = whole(bound[4], "stop");
        input.rules = capi::truth(bound[5]) ? Rules::live : Rules::simulator;
        input.p_win = real(bound[6], "p_win");
        input.p_zero_back = real(bound[7], "p_zero_back");
        if (input.p_win + input.p_zero_back > 1.0) capi::raise(PyExc_ValueError, "p_win + p_zero_back exceeds 1");
        if (!bound[8].is_none()) input.max_stake = amount(bound[8], "max_stake");
        const long long budget = whole(bound[9], "byte_budget");
        input.byte_budget = budget < 0 ? 0 : static_cast<std::size_t>(budget);
        input.tolerance = real(bound[10], "tolerance");
        const long long work_limit = whole(bound[11], "work_limit");
        input.work_limit = work_limit < 0 ? 0 : static_cast<std::uint64_t>(work_limit);
        input.distribution = !bound.given(14) || capi::truth(bound[14]);
        if (bound.given(15) && !bound[15].is_none()) {
            const double settled = real(bound[15], "p_success");
            if (settled != 0.0 && settled != 1.0) capi::raise(PyExc_ValueError, "a settled p_success is 0 or 1");
            input.settled_success = settled;
        }
        if (bound.given(16)) {
            const long long limit = whole(bound[16], "state_limit");
            input.state_limit = limit < 0 ? 0 : static_cast<std::size_t>(limit);
        }
        PythonHooks hooks(module, bound[12], real(bound[13], "progress_interval"));
        try {
            const WalkResult result = walk(input, hooks);
            return result_dict(module, result);
        } catch (const BudgetExceeded& exceeded) {
            raise_budget_exceeded(module, exceeded);
        } catch (const StateLimitExceeded& exceeded) {
            raise_state_limit_exceeded(module, exceeded);
        } catch (const Refused& refused) {
            raise_not_computable(module, refused);
        }
    });
}

// Both errors derive from ValueError, so a caller's `except ValueError` catches them. `qualified`
// needs its dot: Python splits it there into the module and the class name.
void add_error(const Module& module, Name name, const char* qualified, const char* doc) {
    Owned type = capi::check(PyErr_NewExceptionWithDoc(qualified, doc, PyExc_ValueError, nullptr));
    module.set_global(name, type);
}

struct Engine {
    using Data = ModuleData;

    static inline PyMethodDef functions[] = {
        {"walk", capi::as_method(walk_function), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"system_walk", capi::as_method(system_walk_function), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"season", capi::as_method(season_function), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };

    static void fill(Borrowed object);
};

using Frame = capi::ModuleFrame<Engine>;

void Engine::fill(Borrowed object) {
    const Module module(object);
    Frame::bind_functions(object);
    add_error(module, Name::StateBudgetExceeded, "_ascendra_engine.StateBudgetExceeded",
              "The walk would need more memory than its budget: args are (message, states needed, bytes needed).");
    add_error(module, Name::StateLimitExceeded, "_ascendra_engine.StateLimitExceeded",
              "The walk's estimate of its states passed the state limit it was given: args are (message, states "
              "needed, states walked before it knew).");
    add_error(module, Name::NotComputable, "_ascendra_engine.NotComputable",
              "The walk cannot give exact figures for these amounts: args are (message,).");
    module.set_global(Name::NODE_BYTES, capi::check(PyLong_FromSize_t(kBytesPerNode)));
    module.set_global(Name::ELIMINATED_NODE_BYTES, capi::check(PyLong_FromSize_t(kBytesPerEliminatedNode)));
}

}  // namespace
}  // namespace ascendra_engine

// Returns the definition, not a finished module: under multi-phase initialisation the import
// system creates the module object afterwards. The suffix after `PyInit_` must equal the module
// name, whose own leading underscore gives the double one.
PyMODINIT_FUNC PyInit__ascendra_engine() noexcept {
    return PyModuleDef_Init(ascendra_engine::Frame::definition());
}
