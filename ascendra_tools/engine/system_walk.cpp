// The system walk's entry: the budget checked before any work, the walk at a
// drop threshold no printed figure can feel, and again deeper when a figure
// came out smaller than what was dropped can excuse (within the budget).
#include "ascendra_tools/engine/system_walk.hpp"

#include "ascendra_tools/engine/bet_by_bet.hpp"
#include "ascendra_tools/engine/eliminator.hpp"
#include "ascendra_tools/engine/walk_figures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace ascendra_engine {
namespace {

// The first walk drops what no printed figure can feel; a deeper one goes
// down by what the figures need, to the smallest normal Mass (with room to
// multiply by a weight and stay normal), at most this many times.
constexpr Mass kStartThreshold = 1e-40L;
constexpr Mass kDeepestThreshold = std::numeric_limits<Mass>::min() * 1e6L;
constexpr int kDeeperWalks = 3;

struct Estimate {
    double nodes = 0, bytes = 0;
};

// How far from the initial balance a node can lie and still be sent mass
// at or above the drop threshold (infinite when no decay is known). What a
// bet sends is the chance of paths that have placed m bets or more, at most
// P(bets >= m) <= (1 - q)^floor((m - 1) / L) (walk_bounds.hpp), and m bets
// move the balance by m x move at most: past L (k + 1) + 1 bets' moves, with
// (1 - q)^(k + 1) below half the threshold (room for the masses' rounding),
// every such mass is dropped.
double reach(const TailRates& rates, Mass threshold) {
    constexpr double none = std::numeric_limits<double>::infinity();
    if (!(rates.block > 0 && rates.decay > 0 && rates.decay < 1 && threshold > 0)) return none;
    const double blocks = std::ceil(static_cast<double>(std::log(threshold / 2)) / std::log1p(-rates.decay));
    const double moves = rates.block * (blocks + 1) + 1;
    return std::isfinite(moves) ? rates.move * moves : none;
}

// States x balance levels (the states alone when the balance follows the
// state), times the mark's range at a node: the largest stake one value per
// stake; the lowest balance one per level where the chain goes back and
// forth (the lattice's systems), a few where it goes down in its order (the
// module's run starts: a run's lowest balance is its start, but for la
// partage's climbs). The passes and the bets' frontier drop what falls below
// the threshold, so only the levels within `reach` count; the elimination
// drops nothing. The bets are walked bet by bet: the nodes and one
// frontier, their finals counted as they come. The elimination keeps the
// mark in the node, with about three edges each.
template <typename Books>
Estimate estimate(Books& books, const StateTable& table, const TailRates& rates, Mark mark, bool eliminates,
                  Mass threshold) {
    const double within = eliminates ? std::numeric_limits<double>::infinity() : reach(rates, threshold);
    const double levels = std::max(1.0, books.levels(rates.s_max, within));
    const auto states = static_cast<double>(table.size());
    Estimate e;
    e.nodes = table.balance_follows_state ? states : states * levels;
    double range = 1;
    if (mark == Mark::low) range = std::is_same_v<Books, LatticeBooks> ? levels : 4;
    if (mark == Mark::peak) range = states;
    const double entries = mark == Mark::none ? 0 : e.nodes * range;
    e.nodes = std::min(e.nodes * range, 1e18);
    if (eliminates) {
        // The elimination first meets every node it will solve, counting them
        // against the budget as it goes; states x levels counts far more than
        // a session reaches (d'Alembert's table holds stakes up to the whole
        // room, none of them at every balance), so before any work it refuses
        // only what one node per state and per level, with its mark, exceeds.
        e.nodes = (table.balance_follows_state ? states : std::max(states, levels)) * range;
        e.bytes = e.nodes * (kBytesPerEliminatedNode + 3 * kBytesPerEliminatedEdge);
    } else {
        e.bytes = e.nodes * kBytesPerNode + entries * kBytesPerMarkEntry + levels * range * kBytesPerFinal;
        if (mark == Mark::bets) e.bytes += e.nodes * kBytesPerMarkEntry;
    }
    e.bytes = std::min(e.bytes, 1e18);
    return e;
}

// Do the passes still need to run? Not when what is carried can move no
// figure past the tolerance (1 back); a figure the dropped mass alone
// unsettles waits for no pass. Else the share of the carried mass that
// would leave every figure within it, the errors being linear in that mass.
template <typename W>
double passes_settle(const W& walker, const SystemWalkInput& input, const TailRates& rates, double initial,
                     double floor) {
    const double tolerance = input.tolerance;
    const OpenMass& dropped = walker.dropped();
    const OpenMass carried = walker.carried();
    OpenMass open = dropped;
    open.add(carried);
    const Assessment all = assess(walker, input.mark, rates, open, initial, floor);
    const Assessment kept = assess(walker, input.mark, rates, dropped, initial, floor);
    double share = 1;
    auto judge = [&](double scale, double with_all, double with_kept) {
        if (scale == 0 || with_kept > 0.9 * tolerance * scale || !(with_all > tolerance * scale)) return;
        share = std::min(share, (tolerance * scale - with_kept) / (with_all - with_kept));
    };
    for (std::size_t f = 0; f < system_figure_count; ++f) {
        judge(f == s_sd ? all.variance : std::fabs(all.value[f]), all.error[f], kept.error[f]);
    }
    if (input.mark != Mark::none) judge(all.mark_variance, all.mark_error, kept.mark_error);
    // The final table wanted down to `smallest` (the bets' tail with them): what is carried must be far below it.
    const double wanted = 0.5 * tolerance * input.smallest;
    if (input.smallest > 0 && carried.mass > wanted) share = std::min(share, wanted / carried.mass);
    return share;
}

// Lattice figures are in units; money is one unit's (a double: one more rounding).
void to_money(Assessment& a, double unit) {
    for (const SystemFigure f : {s_mean, s_wagered}) {
        a.value[f] *= unit;
        a.error[f] = a.error[f] * unit + std::fabs(a.value[f]) * 2 * kUnit;
    }
    a.variance *= unit * unit;
    a.value[s_sd] = std::sqrt(a.variance);
    a.error[s_sd] = a.error[s_sd] * unit * unit + a.variance * 4 * kUnit;
}

// How much deeper the threshold must go for the figures the dropped mass
// alone keeps from being values (1: none), and for the smallest probability wanted.
double deeper(const Assessment& all, const Assessment& kept, const OpenMass& dropped, const SystemWalkInput& input) {
    double factor = 1;
    for (std::size_t f = 0; f < system_figure_count; ++f) {
        const double scale = f == s_sd ? all.variance : std::fabs(all.value[f]);
        const bool probability = f == s_goal || f == s_profit;
        if (scale == 0 || (probability && scale < kSmallestMass)) continue;
        const double share = all.error[f] - kept.error[f];
        if (all.error[f] > input.tolerance * scale && kept.error[f] <= 0.5 * input.tolerance * scale && share > 0) {
            factor = std::min(factor, 0.1 * input.tolerance * scale / share);
        }
    }
    const double mark_share = all.mark_error - kept.mark_error;
    if (all.mark_variance > 0 && all.mark_error > input.tolerance * all.mark_variance &&
        kept.mark_error <= 0.5 * input.tolerance * all.mark_variance && mark_share > 0) {
        factor = std::min(factor, 0.1 * input.tolerance * all.mark_variance / mark_share);
    }
    if (input.smallest > 0 && dropped.mass > 0.5 * input.tolerance * input.smallest) {
        factor = std::min(factor, 0.1 * input.tolerance * input.smallest / dropped.mass);
    }
    return factor;
}

template <typename Books>
void fill_table(SystemWalkResult& result, std::vector<FinalRow<Mass>>&& rows, const Books& books) {
    for (const auto& row : rows) {
        if constexpr (std::is_same_v<Books, LatticeBooks>) {
            const auto& a = books.amounts();
            result.balances.push_back(a.initial + static_cast<double>(row.units) * a.unit);
            result.units.push_back(row.units);
        } else {
            result.balances.push_back(row.value);
        }
        result.marks.push_back(row.mark);
        result.masses.push_back(static_cast<double>(row.mass));
        result.rounding_bound = std::max(result.rounding_bound, rounding_of(row.depth));
    }
}

struct Outcome {
    SystemWalkResult result;
    double deeper = 1;
};

// The lattice's nodes are finite, and eliminated, unless the bets are
// counted, or bold play's final table is all that is asked: its stakes jump
// across the balances, so elimination fills the rows in (a cubic solve: 31 s
// for the defaults under la partage), while its sessions are short and
// passes settle them in a few dozen (0.07 s). A mark's spread, often exactly
// 0 for bold play, needs the elimination's exact visits.
template <typename Books>
bool eliminates(Mark mark, const StateTable& table) {
    return std::is_same_v<Books, LatticeBooks> && mark != Mark::bets && !(table.bold && mark == Mark::none);
}

template <typename Solver>
void solve(Solver& solver, const SystemWalkInput& input, const TailRates& rates, double initial, double floor) {
    if constexpr (requires { solver.run(); }) {
        solver.run();
    } else {
        solver.run([&](const auto& w) { return passes_settle(w, input, rates, initial, floor); });
    }
}

template <typename Books, typename Solver>
Outcome walk_with(const SystemWalkInput& input, Books& books, const TailRates& rates, const WalkSettings& settings,
                  Hooks& hooks) {
    constexpr bool lattice = std::is_same_v<Books, LatticeBooks>;
    const NativeMasses masses(input.weights);
    Solver walker(input.table, books, masses, settings, hooks);
    const double initial = books.initial(), floor = books.floor();
    solve(walker, input, rates, initial, floor);
    const OpenMass& dropped = walker.dropped();
    const OpenMass carried = walker.carried();
    OpenMass open = dropped;
    open.add(carried);
    Assessment all = assess(walker, input.mark, rates, open, initial, floor);
    const Assessment kept = assess(walker, input.mark, rates, carried, initial, floor);
    Outcome outcome;
    outcome.deeper = deeper(all, kept, dropped, input);
    SystemWalkResult& r = outcome.result;
    if constexpr (lattice) to_money(all, books.amounts().unit);
    give(r, all, input.tolerance);
    fill_table(r, walker.take_finals(), books);
    r.rounding_bound = std::max(r.rounding_bound, all.rounding);
    r.dropped = dropped.mass;
    r.dropped_room = dropped.room;
    r.unresolved = carried.mass;
    r.edge = rates.supermartingale ? std::max(rates.edge, 0.0) : 0.0;
    const TailBounds tail = tail_bounds(rates, open);
    r.open_mark_low = open.mark_low;
    r.open_mark_high = open.mark_high;
    r.open_bets_first = open.mark1 + tail.bets;
    r.open_bets_second = open.mark2 + 2 * tail.cross + tail.bets2;
    r.largest_stake = rates.s_max;
    r.threshold = static_cast<double>(settings.threshold);
    r.complete = walker.complete();
    r.states = walker.nodes();
    r.sweeps = walker.sweeps();
    r.steps = walker.steps();
    r.estimated_states = static_cast<std::size_t>(settings.estimated);
    return outcome;
}

// The bets are walked bet by bet; the lattice's nodes otherwise eliminated
// (bold play's without a mark excepted); the module's books in passes.
template <typename Books>
Outcome walk_once(const SystemWalkInput& input, Books& books, const TailRates& rates, const WalkSettings& settings,
                  Hooks& hooks) {
    if (input.mark == Mark::bets) {
        return walk_with<Books, BetByBet<Books, NativeMasses>>(input, books, rates, settings, hooks);
    }
    if constexpr (std::is_same_v<Books, LatticeBooks>) {
        if (eliminates<Books>(input.mark, input.table)) {
            return walk_with<Books, Eliminator<Books, NativeMasses>>(input, books, rates, settings, hooks);
        }
    }
    return walk_with<Books, Walker<Books, NativeMasses>>(input, books, rates, settings, hooks);
}

WalkSettings settings_for(const SystemWalkInput& input, const Estimate& e, const Chance& chance) {
    WalkSettings s;
    s.chance = chance;
    s.mark = input.mark;
    s.p_win = input.p_win;
    s.p_lose = input.p_lose;
    s.p_zero = input.p_zero;
    s.weights = input.weights;
    s.byte_budget = input.byte_budget;
    s.work_limit = input.work_limit;
    s.estimated = e.nodes;
    s.threshold = kStartThreshold;
    if (input.smallest > 0) {
        s.threshold = std::min(kStartThreshold, static_cast<Mass>(1e-3 * input.tolerance * input.smallest));
    }
    s.threshold = std::max(s.threshold, kDeepestThreshold);
    return s;
}

void check(const Estimate& e, std::size_t budget) {
    if (e.bytes > static_cast<double>(budget)) {
        throw BudgetExceeded{static_cast<std::size_t>(e.nodes), static_cast<std::size_t>(e.bytes)};
    }
}

template <typename Books>
SystemWalkResult walk_in(const SystemWalkInput& input, Hooks& hooks) {
    Books books(input);
    const TailRates rates = tail_rates(books, input.table, input);
    WalkSettings settings = settings_for(input, Estimate{}, rates.chance);
    const Estimate e =
        estimate(books, input.table, rates, input.mark, eliminates<Books>(input.mark, input.table), settings.threshold);
    check(e, input.byte_budget);
    settings.estimated = e.nodes;
    Outcome best = walk_once(input, books, rates, settings, hooks);
    for (int k = 0; k < kDeeperWalks && best.deeper < 1; ++k) {
        const Mass deepest = std::max(kDeepestThreshold, settings.threshold * static_cast<Mass>(best.deeper));
        if (!(deepest < settings.threshold)) break;
        settings.threshold = deepest;
        try {
            best = walk_once(input, books, rates, settings, hooks);
        } catch (const BudgetExceeded&) {
            break;  // the shallower walk's figures stand, its bounds with them
        }
    }
    return std::move(best.result);
}

// ---------------------------------------------------------------------------
// Exact mode.

template <typename Books>
capi::Owned profit_of(const ExactMasses& masses, const FinalRow<capi::Owned>& row, const Books& books,
                      const ExactNumbers& numbers) {
    if constexpr (std::is_same_v<Books, LatticeBooks>) {
        return capi::multiply(masses.number(static_cast<double>(row.units)), numbers.unit);
    } else {
        return capi::subtract(masses.number(row.value), masses.number(books.initial()));
    }
}

template <typename Books>
void exact_figures(ExactSystemWalk& out, std::vector<FinalRow<capi::Owned>>& rows, const ExactMasses& masses,
                   const Books& books, const ExactNumbers& numbers) {
    out.p_goal = masses.zero();
    out.p_profit = masses.zero();
    out.expected_profit = masses.zero();
    std::vector<capi::Owned> profits;
    for (auto& row : rows) {
        if (row.goal) out.p_goal = capi::add(out.p_goal, row.mass);
        if (row.profit) out.p_profit = capi::add(out.p_profit, row.mass);
        profits.push_back(profit_of(masses, row, books, numbers));
        out.expected_profit = capi::add(out.expected_profit, capi::multiply(row.mass, profits.back()));
    }
    out.variance_profit = masses.zero();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        capi::Owned d = capi::subtract(profits[k], out.expected_profit);
        out.variance_profit = capi::add(out.variance_profit, capi::multiply(rows[k].mass, capi::multiply(d, d)));
    }
}

template <typename Books, typename Solver>
ExactSystemWalk exact_with(const SystemWalkInput& input, Books& books, const ExactMasses& masses,
                           const WalkSettings& settings, const ExactNumbers& numbers, Hooks& hooks) {
    Solver walker(input.table, books, masses, settings, hooks);
    if constexpr (requires { walker.run(); }) {
        walker.run();
    } else {
        walker.run([](const auto&) { return 0.0; });  // exact mode walks to the end: nothing dropped
        if (!walker.complete()) throw Refused{"the exact walk ran out of work before its end: no finite exact walk"};
    }
    ExactSystemWalk out;
    std::vector<FinalRow<capi::Owned>> rows = walker.take_finals();
    exact_figures(out, rows, masses, books, numbers);
    const auto& totals = walker.totals();
    out.expected_bets = totals.bets ? masses.copy(totals.bets) : masses.zero();
    out.expected_wagered = totals.wagered ? masses.copy(totals.wagered) : masses.zero();
    if constexpr (std::is_same_v<Books, LatticeBooks>) {
        out.expected_wagered = capi::multiply(out.expected_wagered, numbers.unit);
    }
    for (auto& row : rows) {
        if constexpr (std::is_same_v<Books, LatticeBooks>) {
            const auto& a = books.amounts();
            out.balances.push_back(a.initial + static_cast<double>(row.units) * a.unit);
        } else {
            out.balances.push_back(row.value);
        }
        out.units.push_back(row.units);
        out.marks.push_back(row.mark);
        out.masses.push_back(std::move(row.mass));
    }
    out.states = walker.nodes();
    out.sweeps = walker.sweeps();
    out.steps = walker.steps();
    return out;
}

template <typename Books>
ExactSystemWalk exact_in(const SystemWalkInput& input, const ExactNumbers& numbers, Hooks& hooks) {
    Books books(input);
    const ExactMasses masses(numbers.p_win, numbers.p_lose, numbers.p_zero);
    WalkSettings settings = settings_for(input, Estimate{static_cast<double>(numbers.node_limit), 0}, Chance{});
    settings.node_limit = numbers.node_limit;
    if (input.mark == Mark::bets) {
        return exact_with<Books, BetByBet<Books, ExactMasses>>(input, books, masses, settings, numbers, hooks);
    }
    if constexpr (std::is_same_v<Books, LatticeBooks>) {
        return exact_with<Books, Eliminator<Books, ExactMasses>>(input, books, masses, settings, numbers, hooks);
    } else {
        return exact_with<Books, Walker<Books, ExactMasses>>(input, books, masses, settings, numbers, hooks);
    }
}

}  // namespace

SystemWalkResult system_walk(const SystemWalkInput& input, Hooks& hooks) {
    if (input.books == Books::lattice) return walk_in<LatticeBooks>(input, hooks);
    return walk_in<ModuleBooks>(input, hooks);
}

ExactSystemWalk exact_system_walk(const SystemWalkInput& input, const ExactNumbers& numbers, Hooks& hooks) {
    if (input.books == Books::lattice) return exact_in<LatticeBooks>(input, numbers, hooks);
    return exact_in<ModuleBooks>(input, numbers, hooks);
}

}  // namespace ascendra_engine
