// The engine's `season`: one session's law and a season's stops read from
// Python, the convolution of season.hpp, its result as a dict.
#include "ascendra_tools/engine/binding.hpp"
#include "ascendra_tools/engine/season.hpp"
#include "capi/arguments.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace ascendra_engine {
namespace {

// The season's lattice: totals far inside int64, so that no sum of them overflows.
constexpr std::int64_t kLargestTotal = std::int64_t{1} << 53;

// Reads an integer and accepts both ends, -2**53 and 2**53. Within that range a double holds every
// integer exactly, which the moments in finish() rely on when they convert totals.
std::int64_t lattice(Borrowed object, const char* what) {
    const std::int64_t number = whole(object, what);
    if (number > kLargestTotal || number < -kLargestTotal) {
        capi::raise_format(PyExc_ValueError, "%s must lie within 2**53 in magnitude", what);
    }
    return number;
}

// None means that the stop does not exist, which differs from 0: a goal at 0 is a real stop that
// ends the season before its first session.
std::optional<std::int64_t> optional_lattice(Borrowed object, const char* what) {
    if (object.is_none()) return std::nullopt;
    return lattice(object, what);
}

// The items of a list or a tuple, each read by `read`. Reading an item calls
// back into Python (__index__, __float__), so the size is read again each time.
template <typename Read>
auto sequence_items(Borrowed sequence, const char* what, Read read) {
    // The PySequence_Fast macros below read the object's memory directly and are valid only for a
    // list or a tuple, so other iterables are turned away here.
    if (!PyList_Check(sequence.get()) && !PyTuple_Check(sequence.get())) {
        capi::raise_format(PyExc_TypeError, "%s must be a list or a tuple", what);
    }
    std::vector<decltype(read(Borrowed()))> items;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        // The list only lends its item. Python code run by the read could remove it from the list
        // and free it, so a reference of our own is held until the read is done.
        Owned item = Owned::incref(Borrowed(PySequence_Fast_GET_ITEM(sequence.get(), i)));
        items.push_back(read(Borrowed(item.get())));
    }
    return items;
}

double probability(Borrowed object) {
    const double number = PyFloat_AsDouble(object.get());
    // PyFloat_AsDouble returns -1.0 on failure, but a true -1.0 looks the same; only a pending
    // exception tells them apart.
    if (number == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    // Written as a negation so that NaN, which fails both comparisons, is refused as well.
    if (!(number >= 0.0 && number <= 1.0)) capi::raise(PyExc_ValueError, "a probability must lie within [0, 1]");
    return number;
}

// Reads the three lists into parallel vectors and pairs them by index. The lengths are compared
// only after all the reading, since reading an item may run Python code that changes a list.
std::vector<SessionOutcome> session_outcomes(Borrowed profits, Borrowed bets, Borrowed probabilities) {
    const auto k = sequence_items(profits, "profits", [](Borrowed x) { return lattice(x, "a profit"); });
    const auto p = sequence_items(probabilities, "probabilities", probability);
    // Without bets each outcome takes 0, which also makes the length check below pass for None.
    std::vector<std::int64_t> n(k.size(), 0);
    if (!bets.is_none()) n = sequence_items(bets, "bets", [](Borrowed x) { return std::int64_t{whole(x, "bets")}; });
    if (p.size() != k.size() || n.size() != k.size()) {
        capi::raise(PyExc_ValueError, "profits, bets and probabilities must be as long as one another");
    }
    std::vector<SessionOutcome> outcomes;
    for (std::size_t i = 0; i < k.size(); ++i) {
        // SeasonWalk adds the bets to a slot number, so a negative count could point before the
        // first slot.
        if (n[i] < 0) capi::raise(PyExc_ValueError, "bets cannot be negative");
        outcomes.push_back(SessionOutcome{k[i], n[i], p[i]});
    }
    return outcomes;
}

template <typename Number>
Owned number_list(const std::vector<Number>& values) {
    // The new list has empty slots, and each one must be filled before Python code sees it. If
    // making an item throws, the owned list is released, and a list with empty slots can be freed.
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

// The keys are names kept by the module. The unsigned counts go through the matching PyLong calls,
// so that no large value turns negative on the way.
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

// The order here fixes the indices of bound in season_function: moving or inserting a name means
// renumbering those reads too.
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
}  // namespace

PyObject* season_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    // The function is noexcept, so a C++ exception leaving it would end the process; the whole
    // body therefore runs inside the boundary.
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
        // With bets of None each session would count as 0 bets, and a positive budget would never
        // be reached.
        if (input.bets_budget && bound[1].is_none()) capi::raise(PyExc_ValueError, "a bets budget needs the bets");
        input.trim_budget = real(bound[7], "trim_budget");
        const long long work_limit = whole(bound[8], "work_limit");
        // A negative limit becomes 0 instead of wrapping to a huge unsigned number. With 0 the
        // first session that needs any product is refused; a state limit of 0 refuses even the
        // starting total.
        input.work_limit = work_limit < 0 ? 0 : static_cast<std::uint64_t>(work_limit);
        const long long state_limit = whole(bound[9], "state_limit");
        input.state_limit = state_limit < 0 ? 0 : static_cast<std::size_t>(state_limit);
        input.levels = sequence_items(bound[10], "levels", probability);
        // The quantile pass in record() moves only forwards, so a smaller level after a larger one
        // would get the wrong total. Equal levels are accepted and give the same quantile.
        if (!std::is_sorted(input.levels.begin(), input.levels.end())) {
            capi::raise(PyExc_ValueError, "levels must be increasing");
        }
        // Every total stays within sessions x the largest profit: far inside int64.
        std::int64_t largest = 0;
        for (const SessionOutcome& o : input.outcomes) largest = std::max(largest, o.profit < 0 ? -o.profit : o.profit);
        // Divides instead of multiplying, so that the test itself cannot overflow. A largest
        // profit of 1000 allows 9007199254740 sessions; when all profits are 0 the total never
        // moves and no bound is needed.
        if (largest > 0 && input.sessions > kLargestTotal / largest) {
            capi::raise(PyExc_ValueError, "sessions x the largest profit must lie within 2**53");
        }
        PythonHooks hooks(module, bound[11], real(bound[12], "progress_interval"));
        try {
            return season_dict(module, season(input, hooks));
        } catch (const Refused& refused) {
            // Passing a limit becomes the module's NotComputable with the refusal's message, so a
            // Python caller can tell it from the ValueError of a bad argument. Other exceptions
            // pass on to the boundary.
            Owned text = capi::text(refused.reason);
            Owned error_args = capi::tuple(text);
            raise_module_error(module, Name::NotComputable, error_args);
        }
    });
}

}  // namespace ascendra_engine
