// The one exact walk over (balance, system state) for any betting system
// written as a small state machine (ascendra_tools/exact/systems/machine.py
// hands its table over): forward propagation of probability over the nodes a
// session meets, settled in the system's own priority order, pass after pass
// while mass comes back to a node already settled.
//
// Two books: the lattice (every amount an exact multiple of one unit, the
// balances int64 offsets from the initial balance) and the module's own
// arithmetic (Amounts, as walk.cpp's Session books them). Probabilities are
// `Mass` values with their depth of roundings, or, in exact mode, Python
// Fractions. Every figure comes back as a value good to the tolerance or as
// an upper bound (the bounds and their arguments are in walk_bounds.hpp).
#pragma once

#include "ascendra_tools/engine/mass.hpp"
#include "ascendra_tools/engine/walk.hpp"
#include "capi/ref.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ascendra_engine {

enum class Books { lattice, module };

// One optional mark carried per node: the number of bets so far, the largest
// stake placed so far (0 before any bet), the lowest balance after any spin
// so far (the initial balance included).
enum class Mark { none, bets, peak, low };

// The states a session can reach, one entry per state, as machine.table() numbers them.
struct StateTable {
    static constexpr std::int64_t kBold = -1;     // the stake comes from the balance (bold play)
    static constexpr std::int32_t kNoState = -1;  // a state the walk never leaves by a bet
    std::vector<std::int64_t> stake;              // in base stakes, or kBold
    std::vector<std::int32_t> win, loss, zero;    // the next state per outcome
    std::vector<char> ends, followed;
    std::vector<double> offset;  // the priority's offset, in base stakes
    std::vector<std::int64_t> rank;
    bool stops_at_goal = true, bold = false, descending = true, balance_follows_state = false;

    [[nodiscard]] std::size_t size() const { return stake.size(); }
};

// Lattice books: every amount in whole units of one money value, relative to the initial balance.
struct LatticeAmounts {
    std::int64_t floor = 0;             // initial - max_loss, <= 0
    std::int64_t target = 0;            // initial + goal
    std::int64_t base = 1;              // the base stake
    std::optional<std::int64_t> limit;  // the table's largest stake, none: no limit
    double unit = 1;                    // one unit in money, for the money figures
    double initial = 0;                 // the initial balance in money
    std::int64_t cents_per_unit = 0;    // la partage: the unit in cents (a half-back is whole cents)
};

struct SystemWalkInput {
    StateTable table;
    Books books = Books::lattice;
    LatticeAmounts lattice;
    WalkInput module;  // module books: rules, amounts and table limit as the engine's walk takes them
    double p_win = 18.0 / 37.0, p_lose = 19.0 / 37.0, p_zero = 0.0;  // p_zero: a la partage zero
    // The same as Masses, each within one Mass rounding of the wheel's exact fraction.
    std::array<Mass, 3> weights{18.0L / 37.0L, 19.0L / 37.0L, 0.0L};
    Mark mark = Mark::none;
    std::size_t byte_budget = 0;
    double tolerance = 1e-9;
    std::uint64_t work_limit = 0;  // node settlements over all passes
    double smallest = 0;           // the smallest probability of the final table (and P(more than N bets)) wanted
};

// The figures of a result, in this order everywhere.
enum SystemFigure : std::size_t {
    s_goal,
    s_profit,
    s_mean,  // expected profit; its bound is on its magnitude
    s_sd,
    s_bets,
    s_wagered,
    system_figure_count
};

// Unsettled probability (dropped, or still moving when the passes stopped)
// summed with the moments its bounds need: m, m X, m X^2 (X = balance - floor),
// m |D|, m D^2 (D = balance - initial), m n, m n^2, m n X (n = its mark), m
// times an upper bound on its chance to end at the goal and in profit, and
// the range of its marks.
struct OpenMass {
    double mass = 0, room = 0, room2 = 0, reach = 0, reach2 = 0;
    double mark1 = 0, mark2 = 0, mark_room = 0;
    double to_goal = 0, to_profit = 0;
    double mark_low = 0, mark_high = 0;
    bool any = false;

    void add(double m, double x, double d, double n, double goal_chance, double profit_chance) {
        mass += m;
        room += m * x;
        room2 += m * x * x;
        reach += m * std::abs(d);
        reach2 += m * d * d;
        mark1 += m * n;
        mark2 += m * n * n;
        mark_room += m * n * x;
        to_goal += m * goal_chance;
        to_profit += m * profit_chance;
        mark_low = any ? std::min(mark_low, n) : n;
        mark_high = any ? std::max(mark_high, n) : n;
        any = true;
    }
    void add(const OpenMass& other) {
        mass += other.mass, room += other.room, room2 += other.room2;
        reach += other.reach, reach2 += other.reach2;
        mark1 += other.mark1, mark2 += other.mark2, mark_room += other.mark_room;
        to_goal += other.to_goal, to_profit += other.to_profit;
        if (other.any) {
            mark_low = any ? std::min(mark_low, other.mark_low) : other.mark_low;
            mark_high = any ? std::max(mark_high, other.mark_high) : other.mark_high;
            any = true;
        }
    }
};

// An upper bound on the chance that a session at `balance` ends at `level`
// or above: e^(theta (balance - level)), 1 at the level and above, for theta
// at which e^(theta x balance) is a supermartingale (0: no such bound).
struct Chance {
    double theta = 0, goal = 0, profit = 0;  // the goal's level and the least balance in profit

    [[nodiscard]] double above(double balance, double level) const {
        if (!(theta > 0) || balance >= level) return 1;
        return std::exp(theta * (balance - level)) * (1 + 1e-12);
    }
    [[nodiscard]] double of_goal(double balance) const { return above(balance, goal); }
    [[nodiscard]] double of_profit(double balance) const { return above(balance, profit); }
};

struct SystemWalkResult {
    std::array<double, system_figure_count> figures{};
    std::array<double, system_figure_count> bounds{};  // 0: figures[i] is good to the tolerance
    std::array<double, system_figure_count> errors{};  // how far each figure may lie from its value (sd: variance)
    // The final table, by increasing balance then mark: lattice balances also in units.
    std::vector<double> balances, marks, masses;
    std::vector<std::int64_t> units;
    double rounding_bound = 0;  // relative, on each mass of the table
    double dropped = 0, dropped_room = 0, unresolved = 0;
    double edge = 0;  // the least expected loss per unit staked (lattice books; 0 where none holds)
    // What the open mass can still do to the mark's law: the range of its
    // marks, and upper bounds on E[bets; open] and E[bets^2; open] (bets mark).
    double open_mark_low = 0, open_mark_high = 0, open_bets_first = 0, open_bets_second = 0;
    double largest_stake = 0;  // of the bets the walk can place (the peak mark's highest value)
    double threshold = 0;      // the drop threshold of the walk given
    bool complete = false;     // every node the session can reach was met: the table lists every final there is
    std::size_t states = 0, sweeps = 0, estimated_states = 0;
    std::uint64_t steps = 0;
};

[[nodiscard]] SystemWalkResult system_walk(const SystemWalkInput& input, Hooks& hooks);

// Exact mode: the weights as Python numbers (Fractions) and, in lattice
// books, the unit as one; no mass dropped, none carried to a next pass.
struct ExactNumbers {
    capi::Borrowed p_win, p_lose, p_zero, unit;
    std::size_t node_limit = 20000;
};

// The final table with exact masses, and the figures as exact numbers
// (the variance of the profit in place of its standard deviation).
struct ExactSystemWalk {
    std::vector<double> balances, marks;
    std::vector<std::int64_t> units;
    std::vector<capi::Owned> masses;
    capi::Owned p_goal, p_profit, expected_profit, variance_profit, expected_bets, expected_wagered;
    std::size_t states = 0, sweeps = 0;
    std::uint64_t steps = 0;
};

[[nodiscard]] ExactSystemWalk exact_system_walk(const SystemWalkInput& input, const ExactNumbers& numbers,
                                                Hooks& hooks);

// Bytes per node met, per (node, mark) entry and per entry of the final
// table, in the passes; per node and per edge in the elimination.
inline constexpr std::size_t kBytesPerNode = 160;
inline constexpr std::size_t kBytesPerMarkEntry = 48;
inline constexpr std::size_t kBytesPerFinal = 128;
inline constexpr std::size_t kBytesPerEliminatedNode = 384;
inline constexpr std::size_t kBytesPerEliminatedEdge = 48;

}  // namespace ascendra_engine
