// The engine's extension module: `walk`, over the state walk of walk.hpp,
// `season`, over the season's convolution of season.hpp, and the two errors
// they raise instead of guessing.
#include "ascendra_tools/engine/season.hpp"
#include "ascendra_tools/engine/walk.hpp"
#include "capi/arguments.hpp"
#include "capi/module_frame.hpp"
#include "capi/module_view.hpp"
#include "capi/object.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ascendra_engine {
namespace {

#define CAPI_NAMES_FILE "ascendra_tools/engine/names.def"
#include "capi/name_table.inc"

// What the module keeps for the life of its module object: its names.
struct ModuleData : capi::ModuleDataBase<kNameCount> {
    static constexpr const char* kModuleName = "_ascendra_engine";

    ModuleData() : ModuleDataBase(kNameTexts) {}
};

using Module = capi::ModuleView<Name, ModuleData>;

using capi::Borrowed;
using capi::Owned;

Amount amount(Borrowed object, const char* what) {
    const auto parsed = Amount::of_object(object);
    if (!parsed) {
        capi::raise_format(PyExc_TypeError,
                           "%s must be an int or a float below 2**46 in magnitude (not negative zero), not %R", what,
                           object.get());
    }
    return *parsed;
}

double real(Borrowed object, const char* what) {
    const double number = PyFloat_AsDouble(object.get());
    if (number == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (!(number >= 0.0)) capi::raise_format(PyExc_ValueError, "%s must be a number at least 0", what);
    return number;
}

long long whole(Borrowed object, const char* what) {
    if (!PyLong_Check(object.get())) capi::raise_format(PyExc_TypeError, "%s must be an int", what);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object.get(), &overflow);
    if (number == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return number;
}

// Checks for pending signals (Ctrl-C) on every tick and calls `progress`
// with (done, expected) at most once per `interval` seconds of time.monotonic.
class PythonHooks final : public Hooks {
public:
    PythonHooks(const Module& module, Borrowed progress, double interval) : progress_(progress), interval_(interval) {
        if (!progress_.is_none()) {
            Owned time_module = capi::import(module.name(Name::time));
            monotonic_ = capi::getattr(time_module, module.name(Name::monotonic));
            last_ = now();
        }
    }

    void tick(std::size_t done, std::size_t expected) override {
        capi::check_signals();
        if (progress_.is_none()) return;
        const double current = now();
        if (current - last_ < interval_) return;
        last_ = current;
        Owned done_object = capi::check(PyLong_FromSize_t(done));
        Owned expected_object = capi::check(PyLong_FromSize_t(expected));
        capi::discard(capi::call(progress_, done_object, expected_object));
    }

private:
    double now() const {
        Owned seconds = capi::call(monotonic_);
        const double value = PyFloat_AsDouble(seconds.get());
        if (value == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
        return value;
    }

    Borrowed progress_;
    double interval_;
    Owned monotonic_;
    double last_ = 0;
};

Owned float_list(const std::vector<double>& values) {
    Owned list = capi::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        Owned item = capi::floating(values[i]);
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals
    }
    return list;
}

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
        if (result.bounds[i] > 0) {
            put(kFigureNames[i], Owned::incref(capi::none()));
            Owned bound = capi::floating(result.bounds[i]);
            capi::set_item(bounds, module.name(kFigureNames[i]), bound);
        } else {
            put(kFigureNames[i], capi::floating(result.figures[i]));
        }
    }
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
    put(Name::balances, float_list(result.balances));
    put(Name::masses, float_list(result.masses));
    return dict;
}

[[noreturn]] void raise_module_error(const Module& module, Name error, Borrowed args) {
    Owned type = module.global(error);
    PyErr_SetObject(type.get(), args.get());
    capi::throw_pending();
}

constexpr capi::Parameters<16> kWalkParameters{
    "walk",
    {"base_unit", "initial_balance", "goal", "max_loss", "stop", "live", "p_win", "p_zero_back", "max_stake",
     "byte_budget", "tolerance", "work_limit", "progress", "progress_interval", "distribution", "state_limit"},
    14,
};

// walk(base_unit, initial_balance, goal, max_loss, stop, live, p_win,
//      p_zero_back, max_stake, byte_budget, tolerance, work_limit, progress,
//      progress_interval, distribution=True, state_limit=0) -> dict
//
// `tolerance` is the relative accuracy a figure needs to be given as a value;
// `distribution` false leaves the final balances out (empty lists);
// `state_limit` above 0 raises StateLimitExceeded as soon as the walk's
// estimate of its states passes it (a closed form is never refused).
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
        if (bound.given(15)) {
            const long long limit = whole(bound[15], "state_limit");
            input.state_limit = limit < 0 ? 0 : static_cast<std::size_t>(limit);
        }
        PythonHooks hooks(module, bound[12], real(bound[13], "progress_interval"));
        try {
            const WalkResult result = walk(input, hooks);
            return result_dict(module, result);
        } catch (const BudgetExceeded& exceeded) {
            const std::string message = "the exact walk needs about " + std::to_string(exceeded.states_needed) +
                                        " states (about " + std::to_string(exceeded.bytes_needed >> 20) +
                                        " MiB), more than its memory budget";
            Owned text = capi::text(message);
            Owned states = capi::check(PyLong_FromSize_t(exceeded.states_needed));
            Owned bytes = capi::check(PyLong_FromSize_t(exceeded.bytes_needed));
            Owned error_args = capi::tuple(text, states, bytes);
            raise_module_error(module, Name::StateBudgetExceeded, error_args);
        } catch (const StateLimitExceeded& exceeded) {
            const std::string message =
                "the exact walk needs about " + std::to_string(exceeded.states_needed) + " states, more than its limit";
            Owned text = capi::text(message);
            Owned states = capi::check(PyLong_FromSize_t(exceeded.states_needed));
            Owned walked = capi::check(PyLong_FromSize_t(exceeded.states_walked));
            Owned error_args = capi::tuple(text, states, walked);
            raise_module_error(module, Name::StateLimitExceeded, error_args);
        } catch (const Refused& refused) {
            Owned text = capi::text(refused.reason);
            Owned error_args = capi::tuple(text);
            raise_module_error(module, Name::NotComputable, error_args);
        }
    });
}

// The season's lattice: totals far inside int64, so that no sum of them overflows.
constexpr std::int64_t kLargestTotal = std::int64_t{1} << 53;

std::int64_t lattice(Borrowed object, const char* what) {
    const std::int64_t number = whole(object, what);
    if (number > kLargestTotal || number < -kLargestTotal) {
        capi::raise_format(PyExc_ValueError, "%s must lie within 2**53 in magnitude", what);
    }
    return number;
}

std::optional<std::int64_t> optional_lattice(Borrowed object, const char* what) {
    if (object.is_none()) return std::nullopt;
    return lattice(object, what);
}

// The items of a list or a tuple, each read by `read`. Reading an item calls
// back into Python (__index__, __float__), so the size is read again each time.
template <typename Read>
auto sequence_items(Borrowed sequence, const char* what, Read read) {
    if (!PyList_Check(sequence.get()) && !PyTuple_Check(sequence.get())) {
        capi::raise_format(PyExc_TypeError, "%s must be a list or a tuple", what);
    }
    std::vector<decltype(read(Borrowed()))> items;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        Owned item = Owned::incref(Borrowed(PySequence_Fast_GET_ITEM(sequence.get(), i)));
        items.push_back(read(Borrowed(item.get())));
    }
    return items;
}

double probability(Borrowed object) {
    const double number = PyFloat_AsDouble(object.get());
    if (number == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (!(number >= 0.0 && number <= 1.0)) capi::raise(PyExc_ValueError, "a probability must lie within [0, 1]");
    return number;
}

std::vector<SessionOutcome> session_outcomes(Borrowed profits, Borrowed bets, Borrowed probabilities) {
    const auto k = sequence_items(profits, "profits", [](Borrowed x) { return lattice(x, "a profit"); });
    const auto p = sequence_items(probabilities, "probabilities", probability);
    std::vector<std::int64_t> n(k.size(), 0);
    if (!bets.is_none()) n = sequence_items(bets, "bets", [](Borrowed x) { return std::int64_t{whole(x, "bets")}; });
    if (p.size() != k.size() || n.size() != k.size()) {
        capi::raise(PyExc_ValueError, "profits, bets and probabilities must be as long as one another");
    }
    std::vector<SessionOutcome> outcomes;
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (n[i] < 0) capi::raise(PyExc_ValueError, "bets cannot be negative");
        outcomes.push_back(SessionOutcome{k[i], n[i], p[i]});
    }
    return outcomes;
}

template <typename Number>
Owned number_list(const std::vector<Number>& values) {
    Owned list = capi::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        Owned item = [&] {
            if constexpr (std::is_floating_point_v<Number>)
                return capi::floating(values[i]);
            else
                return capi::integer(values[i]);
        }();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals
    }
    return list;
}

Owned season_dict(const Module& module, const SeasonResult& r) {
    Owned dict = capi::check(PyDict_New());
    auto put = [&](Name key, Owned item) { capi::set_item(dict, module.name(key), item); };
    put(Name::first, capi::integer(r.first));
    put(Name::masses, number_list(r.masses));
    put(Name::ruin, capi::floating(r.ruin));
    put(Name::goal, capi::floating(r.goal));
    put(Name::out_of_time, capi::floating(r.time));
    put(Name::dropped, capi::floating(r.dropped));
    put(Name::played, number_list(r.played));
    put(Name::ruin_by, number_list(r.ruin_by));
    put(Name::goal_by, number_list(r.goal_by));
    put(Name::quantiles, number_list(r.quantiles));
    put(Name::walked, capi::integer(r.walked));
    put(Name::ahead, capi::floating(r.ahead));
    put(Name::mean, capi::floating(r.mean));
    put(Name::magnitude, capi::floating(r.magnitude));
    put(Name::spread, capi::floating(r.spread));
    put(Name::peak, capi::check(PyLong_FromSize_t(r.peak)));
    put(Name::work, capi::check(PyLong_FromUnsignedLongLong(r.work)));
    put(Name::states, capi::check(PyLong_FromUnsignedLongLong(r.states)));
    put(Name::largest_terms, capi::check(PyLong_FromSize_t(r.largest_terms)));
    return dict;
}

constexpr capi::Parameters<13> kSeasonParameters{
    "season",
    {"profits", "bets", "probabilities", "sessions", "ruin_below", "goal_at", "bets_budget", "trim_budget",
     "work_limit", "state_limit", "levels", "progress", "progress_interval"},
};

// season(profits, bets, probabilities, sessions, ruin_below, goal_at,
//        bets_budget, trim_budget, work_limit, state_limit, levels, progress,
//        progress_interval) -> dict
//
// One session's law as lists (profits in steps of the lattice; bets None
// without a time budget), the stops on the same lattice (None: no such
// stop), and the budgets; NotComputable past the work or state limit.
PyObject* season_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return capi::boundary([&]() -> Owned {
        const Module module{Borrowed(self)};
        const auto bound = capi::bind(kSeasonParameters, args, nargs, kwnames);
        SeasonInput input;
        input.outcomes = session_outcomes(bound[0], bound[1], bound[2]);
        input.sessions = whole(bound[3], "sessions");
        if (input.sessions < 0) capi::raise(PyExc_ValueError, "sessions cannot be negative");
        input.ruin_below = optional_lattice(bound[4], "ruin_below");
        input.goal_at = optional_lattice(bound[5], "goal_at");
        input.bets_budget = optional_lattice(bound[6], "bets_budget");
        if (input.bets_budget && bound[1].is_none()) capi::raise(PyExc_ValueError, "a bets budget needs the bets");
        input.trim_budget = real(bound[7], "trim_budget");
        const long long work_limit = whole(bound[8], "work_limit");
        input.work_limit = work_limit < 0 ? 0 : static_cast<std::uint64_t>(work_limit);
        const long long state_limit = whole(bound[9], "state_limit");
        input.state_limit = state_limit < 0 ? 0 : static_cast<std::size_t>(state_limit);
        input.levels = sequence_items(bound[10], "levels", probability);
        if (!std::is_sorted(input.levels.begin(), input.levels.end())) {
            capi::raise(PyExc_ValueError, "levels must be increasing");
        }
        // Every total stays within sessions x the largest profit: far inside int64.
        std::int64_t largest = 0;
        for (const SessionOutcome& o : input.outcomes) largest = std::max(largest, o.profit < 0 ? -o.profit : o.profit);
        if (largest > 0 && input.sessions > kLargestTotal / largest) {
            capi::raise(PyExc_ValueError, "sessions x the largest profit must lie within 2**53");
        }
        PythonHooks hooks(module, bound[11], real(bound[12], "progress_interval"));
        try {
            return season_dict(module, season(input, hooks));
        } catch (const Refused& refused) {
            Owned text = capi::text(refused.reason);
            Owned error_args = capi::tuple(text);
            raise_module_error(module, Name::NotComputable, error_args);
        }
    });
}

void add_error(const Module& module, Name name, const char* qualified, const char* doc) {
    Owned type = capi::check(PyErr_NewExceptionWithDoc(qualified, doc, PyExc_ValueError, nullptr));
    module.set_global(name, type);
}

struct Engine {
    using Data = ModuleData;

    static inline PyMethodDef functions[] = {
        {"walk", capi::as_method(walk_function), METH_FASTCALL | METH_KEYWORDS, nullptr},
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
}

}  // namespace
}  // namespace ascendra_engine

PyMODINIT_FUNC PyInit__ascendra_engine() noexcept {
    return PyModuleDef_Init(ascendra_engine::Frame::definition());
}
