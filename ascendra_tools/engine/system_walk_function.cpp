// `system_walk`, the engine's function over the system walk of
// system_walk.hpp: the system's table and the session's amounts in, the
// figures, their bounds and the final table out.
#include "ascendra_tools/engine/binding.hpp"
#include "ascendra_tools/engine/system_walk.hpp"
#include "capi/arguments.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ascendra_engine {
namespace {

// The names stand in the order of enum Parameter below, which indexes the bound arguments, so a
// name added, moved or removed here needs the same change there, and the size 26 here and in Bound
// has to follow. The first four are read without a given() check; each later one is tested with
// given() before its value is used.
constexpr capi::Parameters<26> kParameters{
    "system_walk",
    {"table",
     "p_win",
     "p_lose",
     "p_zero",
     "floor",
     "target",
     "base",
     "limit",
     "unit",
     "initial",
     "cents_per_unit",
     "base_unit",
     "initial_balance",
     "goal",
     "max_loss",
     "max_stake",
     "live",
     "mark",
     "exact",
     "byte_budget",
     "tolerance",
     "work_limit",
     "node_limit",
     "smallest",
     "progress",
     "progress_interval"},
    4,
};

// Unscoped, so an enumerator converts to the std::size_t index that Bound takes: a_table is 0 and
// a_progress_interval is 25, the last of the 26. A mismatch with kParameters would still compile
// and read one argument under another's name.
enum Parameter : std::size_t {
    a_table,
    a_p_win,
    a_p_lose,
    a_p_zero,
    a_floor,
    a_target,
    a_base,
    a_limit,
    a_unit,
    a_initial,
    a_cents_per_unit,
    a_base_unit,
    a_initial_balance,
    a_goal,
    a_max_loss,
    a_max_stake,
    a_live,
    a_mark,
    a_exact,
    a_byte_budget,
    a_tolerance,
    a_work_limit,
    a_node_limit,
    a_smallest,
    a_progress,
    a_progress_interval,
};

using Bound = capi::Arguments<26>;

// The type check comes first because the comparison needs a str. Any other object gives false, so
// books_of and mark_of fall through to their own ValueError.
bool is_text(Borrowed object, const char* text) {
    return PyUnicode_Check(object.get()) && PyUnicode_CompareWithASCIIString(object.get(), text) == 0;
}

// Takes either sign, since an offset may be negative; read_lattice adds its own sign check for the
// unit. PyFloat_AsDouble returns -1.0 both for the number -1 and for a failure, so only a pending
// Python error tells them apart. NaN and the infinities are refused here.
double any_real(Borrowed object, const char* what) {
    const double number = PyFloat_AsDouble(object.get());
    if (number == -1.0 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (!std::isfinite(number)) capi::raise_format(PyExc_ValueError, "%s must be finite", what);
    return number;
}

// One column of the table, read from an immutable copy (no callback can change it under us).
template <typename Read>
auto column(const Module& module, Borrowed table, Name name, Read read) {
    Owned sequence = capi::getattr(table, module.name(name));
    Owned items = capi::check(PySequence_Tuple(sequence.get()));
    // The element type is whatever read returns, deduced without calling it. A reader therefore
    // has to return the exact type of the StateTable column it fills, or the assignment in
    // read_table does not compile.
    std::vector<decltype(read(Borrowed()))> values;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        // The items are borrowed from the tuple, which the local owner keeps alive until the loop
        // is over, even if read runs Python code that changes the caller's list.
        values.push_back(read(Borrowed(PyTuple_GET_ITEM(items.get(), i))));
    }
    return values;
}

// Reads one outcome's next-state column. -1 is StateTable::kNoState; the rest have to index an
// existing state, so a table of 3 states accepts -1 to 2.
std::vector<std::int32_t> moves(const Module& module, Borrowed table, Name name, std::size_t states) {
    const auto values = column(module, table, name, [](Borrowed x) { return whole(x, "a next state"); });
    std::vector<std::int32_t> out;
    for (const long long v : values) {
        // Checked while the value is still a long long: after the cast to 32 bits, 4294967296
        // would have become 0 and passed as a valid state.
        if (v < -1 || v >= static_cast<long long>(states)) capi::raise(PyExc_ValueError, "a next state out of range");
        out.push_back(static_cast<std::int32_t>(v));
    }
    return out;
}

bool flag(const Module& module, Borrowed table, Name name) {
    Owned value = capi::getattr(table, module.name(name));
    return capi::truth(value);
}

// Stake is read first because its length fixes the number of states, which moves needs as the
// upper limit for next states.
StateTable read_table(const Module& module, Borrowed table) {
    StateTable t;
    t.stake = column(module, table, Name::stake, [](Borrowed x) { return std::int64_t{whole(x, "a stake")}; });
    const std::size_t n = t.stake.size();
    if (n == 0) capi::raise(PyExc_ValueError, "a table has one state at least");
    t.win = moves(module, table, Name::win, n);
    t.loss = moves(module, table, Name::loss, n);
    t.zero = moves(module, table, Name::zero, n);
    // Returns char and not bool, as a bool reader would make column build a vector<bool>, which
    // cannot be assigned to the vector<char> fields.
    auto truth = [](Borrowed x) { return static_cast<char>(capi::truth(x)); };
    t.ends = column(module, table, Name::ends, truth);
    t.followed = column(module, table, Name::followed, truth);
    t.offset = column(module, table, Name::offset, [](Borrowed x) { return any_real(x, "an offset"); });
    t.rank = column(module, table, Name::rank, [](Borrowed x) { return std::int64_t{whole(x, "a rank")}; });
    // One state number indexes all the columns, so they must be equally long. moves checks the
    // values it reads but not how many there are, which leaves the lengths to this loop.
    for (const std::size_t size : {t.win.size(), t.loss.size(), t.zero.size(), t.ends.size(), t.followed.size(),
                                   t.offset.size(), t.rank.size()}) {
        if (size != n) capi::raise(PyExc_ValueError, "the table's columns differ in length");
    }
    t.stops_at_goal = flag(module, table, Name::stops_at_goal);
    t.bold = flag(module, table, Name::bold);
    t.descending = flag(module, table, Name::descending);
    t.balance_follows_state = flag(module, table, Name::balance_follows_state);
    return t;
}

// The answer decides which group of amounts read_input reads and whether the result lists balances
// in units.
Books books_of(const Module& module, Borrowed table) {
    Owned books = capi::getattr(table, module.name(Name::books));
    if (is_text(books, "lattice")) return Books::lattice;
    if (is_text(books, "module")) return Books::module;
    capi::raise(PyExc_ValueError, "a table's books are \"lattice\" or \"module\"");
}

// An omitted mark and an explicit None mean the same; a misspelt name raises instead of silently
// running without a mark.
Mark mark_of(const Bound& bound) {
    if (!bound.given(a_mark) || bound[a_mark].is_none()) return Mark::none;
    if (is_text(bound[a_mark], "bets")) return Mark::bets;
    if (is_text(bound[a_mark], "peak")) return Mark::peak;
    if (is_text(bound[a_mark], "low")) return Mark::low;
    capi::raise(PyExc_ValueError, "mark must be None, \"bets\", \"peak\" or \"low\"");
}

// Which amounts are needed depends on the table's books, known only after the arguments are bound,
// so a missing one is reported here as a TypeError and not by the binding step.
long long required_whole(const Bound& bound, std::size_t index, const char* what) {
    if (!bound.given(index)) capi::raise_format(PyExc_TypeError, "system_walk() needs %s for these books", what);
    return whole(bound[index], what);
}

// Floor, target, base and limit are whole units; unit and initial only turn them into money. With
// unit 0.5 and initial 100, an offset of -20 units is a balance of 90. A limit of None leaves the
// optional empty, which means no limit.
void read_lattice(const Bound& bound, LatticeAmounts& a) {
    a.floor = required_whole(bound, a_floor, "floor");
    a.target = required_whole(bound, a_target, "target");
    a.base = required_whole(bound, a_base, "base");
    if (bound.given(a_limit) && !bound[a_limit].is_none()) a.limit = whole(bound[a_limit], "limit");
    // A Fraction is accepted too, through its conversion to float. Exact mode takes the caller's
    // object itself for its figures, in exact_walk.
    a.unit = bound.given(a_unit) ? any_real(bound[a_unit], "unit") : 1.0;
    if (!(a.unit > 0)) capi::raise(PyExc_ValueError, "unit must be above 0");
    a.initial = bound.given(a_initial) ? any_real(bound[a_initial], "initial") : 0.0;
    if (bound.given(a_cents_per_unit) && !bound[a_cents_per_unit].is_none()) {
        a.cents_per_unit = whole(bound[a_cents_per_unit], "cents_per_unit");
    }
}

Amount required_amount(const Bound& bound, std::size_t index, const char* what) {
    if (!bound.given(index)) capi::raise_format(PyExc_TypeError, "system_walk() needs %s for these books", what);
    return amount(bound[index], what);
}

// The module books' counterpart of read_lattice: four amounts are required, while max_stake keeps
// WalkInput's default when omitted or None.
void read_module(const Bound& bound, WalkInput& w) {
    w.base_unit = required_amount(bound, a_base_unit, "base_unit");
    w.initial_balance = required_amount(bound, a_initial_balance, "initial_balance");
    w.goal = required_amount(bound, a_goal, "goal");
    w.max_loss = required_amount(bound, a_max_loss, "max_loss");
    // && binds tighter than ?:, so an omitted live gives the simulator's rules.
    w.rules = bound.given(a_live) && capi::truth(bound[a_live]) ? Rules::live : Rules::simulator;
    if (bound.given(a_max_stake) && !bound[a_max_stake].is_none())
        w.max_stake = amount(bound[a_max_stake], "max_stake");
    w.stop = std::numeric_limits<long long>::max();  // the table's states end a run, not a count
}

// A weight as a Mass: a float as it is, a fraction (numerator / denominator
// within 2**63) by one division in the Mass, within one of its roundings.
Mass weight(const Module& module, Borrowed object, double as_float) {
    // A float is already rounded to 53 bits and holds nothing more to recover. For a fraction such
    // as 18/37, dividing 18 by 37 as Masses avoids first rounding the quotient to a double.
    if (PyFloat_Check(object.get())) return static_cast<Mass>(as_float);
    Owned numerator = capi::getattr_or_null(object, module.name(Name::numerator));
    Owned denominator = capi::getattr_or_null(object, module.name(Name::denominator));
    // Python ints have both attributes as well, so a p_zero of 0 comes through as 0/1. Objects
    // without integer parts fall back to the double already read.
    if (!numerator || !denominator || !PyLong_Check(numerator.get()) || !PyLong_Check(denominator.get())) {
        return static_cast<Mass>(as_float);
    }
    int overflow_n = 0, overflow_d = 0;
    // On overflow the call returns -1 with the flag set and no Python error pending; on failure it
    // returns -1 with an error pending. Hence the error test here and the separate flag test
    // further down.
    const long long n = PyLong_AsLongLongAndOverflow(numerator.get(), &overflow_n);
    if (n == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    const long long d = PyLong_AsLongLongAndOverflow(denominator.get(), &overflow_d);
    if (d == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    // Parts that do not fit a long long fall back to the double, at the cost of its rounding. The
    // test on d also keeps zero out of the division.
    if (overflow_n != 0 || overflow_d != 0 || d <= 0) return static_cast<Mass>(as_float);
    return static_cast<Mass>(n) / static_cast<Mass>(d);
}

// None counts as omitted, so a caller can pass its own optional settings straight through.
double option(const Bound& bound, std::size_t index, double otherwise, const char* what) {
    return bound.given(index) && !bound[index].is_none() ? real(bound[index], what) : otherwise;
}

// Table and books come first because the books select the amounts to read. The same input serves
// the native and the exact walk; exact_walk adds the caller's number objects to it.
SystemWalkInput read_input(const Module& module, const Bound& bound) {
    SystemWalkInput in;
    in.table = read_table(module, bound[a_table]);
    in.books = books_of(module, bound[a_table]);
    in.p_win = real(bound[a_p_win], "p_win");
    in.p_lose = real(bound[a_p_lose], "p_lose");
    in.p_zero = real(bound[a_p_zero], "p_zero");
    // The sum is compared with a margin because 18/37, 18/37 and 1/37 are each rounded as doubles
    // and need not add up to exactly 1. Written as a negated <=, the test also refuses a NaN.
    if (!(std::fabs(in.p_win + in.p_lose + in.p_zero - 1) <= 1e-12)) {
        capi::raise(PyExc_ValueError, "p_win + p_lose + p_zero must be 1");
    }
    in.weights = {weight(module, bound[a_p_win], in.p_win), weight(module, bound[a_p_lose], in.p_lose),
                  weight(module, bound[a_p_zero], in.p_zero)};
    if (in.books == Books::lattice) read_lattice(bound, in.lattice);
    if (in.books == Books::module) read_module(bound, in.module);
    in.mark = mark_of(bound);
    // The default is 512 MiB, 536870912 bytes.
    const long long budget = bound.given(a_byte_budget) ? whole(bound[a_byte_budget], "byte_budget") : 512LL << 20;
    // Clamped before the cast to unsigned: -1 would otherwise turn into the largest possible
    // budget instead of 0. The work limit below is treated the same way.
    in.byte_budget = static_cast<std::size_t>(std::max(0LL, budget));
    in.tolerance = option(bound, a_tolerance, 1e-9, "tolerance");
    const long long work = bound.given(a_work_limit) ? whole(bound[a_work_limit], "work_limit") : 100'000'000;
    in.work_limit = static_cast<std::uint64_t>(std::max(0LL, work));
    in.smallest = option(bound, a_smallest, 0.0, "smallest");
    return in;
}

Owned int_list(const std::vector<std::int64_t>& values) {
    Owned list = capi::new_list();
    for (const std::int64_t v : values) capi::append(list, capi::integer(v));
    return list;
}

// Each figure appears in one of two forms: its value, or None with an upper bound under the same
// name in bounds. A figure with a value has no entry in bounds, while errors has an entry for all
// six.
Owned native_dict(const Module& module, const SystemWalkResult& r, Books books) {
    // Indexed by SystemFigure, so the order must match that enum: s_mean is 2 and so is
    // expected_profit.
    static constexpr std::array<Name, system_figure_count> kFigureNames{Name::p_goal,          Name::p_profit,
                                                                        Name::expected_profit, Name::sd_profit,
                                                                        Name::expected_bets,   Name::expected_wagered};
    Owned dict = capi::check(PyDict_New());
    Owned bounds = capi::check(PyDict_New());
    Owned errors = capi::check(PyDict_New());
    auto put = [&](Name key, Owned item) { capi::set_item(dict, module.name(key), item); };
    for (std::size_t i = 0; i < system_figure_count; ++i) {
        const bool bounded = r.bounds[i] > 0;
        put(kFigureNames[i], bounded ? Owned::incref(capi::none()) : capi::floating(r.figures[i]));
        if (bounded) capi::set_item(bounds, module.name(kFigureNames[i]), capi::floating(r.bounds[i]));
        capi::set_item(errors, module.name(kFigureNames[i]), capi::floating(r.errors[i]));
    }
    put(Name::bounds, std::move(bounds));
    put(Name::errors, std::move(errors));
    put(Name::balances, float_list(r.balances));
    // Only lattice balances are whole units; module books give None, which a caller can tell from
    // an empty table.
    put(Name::units, books == Books::lattice ? int_list(r.units) : Owned::incref(capi::none()));
    put(Name::marks, float_list(r.marks));
    put(Name::masses, float_list(r.masses));
    // tail_mass is derived here as the whole unsettled probability: 1e-12 dropped and 3e-12
    // unresolved give 4e-12. The array's size has to follow the number of rows.
    const std::array<std::pair<Name, double>, 12> reals{{
        {Name::rounding_bound, r.rounding_bound},
        {Name::dropped, r.dropped},
        {Name::dropped_room, r.dropped_room},
        {Name::unresolved, r.unresolved},
        {Name::edge, r.edge},
        {Name::threshold, r.threshold},
        {Name::open_mark_low, r.open_mark_low},
        {Name::open_mark_high, r.open_mark_high},
        {Name::open_bets_first, r.open_bets_first},
        {Name::open_bets_second, r.open_bets_second},
        {Name::largest_stake, r.largest_stake},
        {Name::tail_mass, r.dropped + r.unresolved},
    }};
    for (const auto& [key, value] : reals) put(key, capi::floating(value));
    put(Name::complete, capi::boolean(r.complete));
    put(Name::states, capi::check(PyLong_FromSize_t(r.states)));
    put(Name::sweeps, capi::check(PyLong_FromSize_t(r.sweeps)));
    put(Name::estimated_states, capi::check(PyLong_FromSize_t(r.estimated_states)));
    put(Name::steps, capi::check(PyLong_FromUnsignedLongLong(r.steps)));
    return dict;
}

// Takes the result by non-const reference because the six figures are moved out of it, so it must
// not be used for them afterwards. The keys differ from native_dict: variance_profit replaces
// sd_profit, and there are no bounds or errors.
Owned exact_dict(const Module& module, ExactSystemWalk& r, Books books) {
    Owned dict = capi::check(PyDict_New());
    auto put = [&](Name key, Owned item) { capi::set_item(dict, module.name(key), item); };
    put(Name::p_goal, std::move(r.p_goal));
    put(Name::p_profit, std::move(r.p_profit));
    put(Name::expected_profit, std::move(r.expected_profit));
    put(Name::variance_profit, std::move(r.variance_profit));
    put(Name::expected_bets, std::move(r.expected_bets));
    put(Name::expected_wagered, std::move(r.expected_wagered));
    put(Name::balances, float_list(r.balances));
    put(Name::units, books == Books::lattice ? int_list(r.units) : Owned::incref(capi::none()));
    put(Name::marks, float_list(r.marks));
    Owned masses = capi::new_list();
    for (const Owned& mass : r.masses) capi::append(masses, mass);
    put(Name::masses, std::move(masses));
    put(Name::states, capi::check(PyLong_FromSize_t(r.states)));
    put(Name::sweeps, capi::check(PyLong_FromSize_t(r.sweeps)));
    put(Name::steps, capi::check(PyLong_FromUnsignedLongLong(r.steps)));
    return dict;
}

// Exact mode: the weights (and the lattice's unit) as the caller's numbers.
Owned exact_walk(const Module& module, const Bound& bound, const SystemWalkInput& input, Hooks& hooks) {
    ExactNumbers numbers;
    // These are borrowed references to the call's own arguments, which the caller holds until the
    // function returns, so they stay valid for the whole walk.
    numbers.p_win = bound[a_p_win];
    numbers.p_lose = bound[a_p_lose];
    numbers.p_zero = bound[a_p_zero];
    // read_lattice lets the unit default to 1.0, which does for doubles; here the figures are
    // built from the caller's own number, so there has to be one.
    if (input.books == Books::lattice && !bound.given(a_unit)) {
        capi::raise(PyExc_TypeError, "system_walk() needs the unit as an exact number in exact lattice books");
    }
    numbers.unit = bound.given(a_unit) ? bound[a_unit] : Borrowed();  // module books: unused
    if (bound.given(a_node_limit)) {
        // Zero and negative limits become 1 before the unsigned cast; without the argument, the
        // default in ExactNumbers stands.
        numbers.node_limit = static_cast<std::size_t>(std::max(1LL, whole(bound[a_node_limit], "node_limit")));
    }
    ExactSystemWalk result = exact_system_walk(input, numbers, hooks);
    return exact_dict(module, result, input.books);
}

}  // namespace

// system_walk(table, p_win, p_lose, p_zero, *, lattice: floor, target, base,
//     limit, unit, initial, cents_per_unit | module: base_unit,
//     initial_balance, goal, max_loss, max_stake, live; mark, exact,
//     byte_budget, tolerance, work_limit, node_limit, smallest, progress,
//     progress_interval) -> dict
PyObject* system_walk_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    // The function is noexcept, so an exception leaving it would end the process. All work that
    // can throw therefore runs inside boundary, which hands Python the result or the error.
    return capi::boundary([&]() -> Owned {
        const Module module{Borrowed(self)};
        const auto bound = capi::bind(kParameters, args, nargs, kwnames);
        const SystemWalkInput input = read_input(module, bound);
        const bool exact = bound.given(a_exact) && capi::truth(bound[a_exact]);
        Borrowed progress = bound.given(a_progress) ? bound[a_progress] : capi::none();
        PythonHooks hooks(module, progress, option(bound, a_progress_interval, 0.25, "progress_interval"));
        // Covers the walk and the building of its dict, not the reading of arguments, whose errors
        // are already Python ones. The two engine exceptions become the module's own here; others
        // pass on to boundary.
        try {
            if (exact) return exact_walk(module, bound, input, hooks);
            return native_dict(module, system_walk(input, hooks), input.books);
        } catch (const BudgetExceeded& exceeded) {
            raise_budget_exceeded(module, exceeded);
        } catch (const Refused& refused) {
            raise_not_computable(module, refused);
        }
    });
}

}  // namespace ascendra_engine
