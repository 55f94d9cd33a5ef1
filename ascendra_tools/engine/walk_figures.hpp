// The figures of a native walk and their error bounds: each figure's
// rounding (every probability a sum of products of nonnegative terms, its
// error relative to its depth of roundings) plus what the open mass can
// still do to it (walk_bounds.hpp). A figure is a value when its error is
// within the tolerance, else its upper bound.
#pragma once

#include "ascendra_tools/engine/walk_bounds.hpp"
#include "ascendra_tools/engine/walker.hpp"

#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

namespace ascendra_engine {

// The figures in the books' measure, each with its absolute error bound.
struct Assessment {
    std::array<double, system_figure_count> value{}, error{};
    double variance = 0;
    double rounding = 0;                       // relative, on each mass of the table
    double mark_variance = 0, mark_error = 0;  // the mark law's, and the error bound on it
    // Known to be exactly 0: the walk met every node it could (nothing dropped,
    // nothing left moving) and none of the figure's kind (no bet, no final at
    // the goal or in profit, one final balance for the spread).
    std::array<bool, system_figure_count> zero{};
};

template <typename Books>
TailRates tail_rates(Books& books, const StateTable& table, const SystemWalkInput& input) {
    constexpr bool lattice = std::is_same_v<Books, LatticeBooks>;
    TailRates r;
    const auto [low, high] = books.stake_range();
    r.s_min = low;
    r.s_max = high;
    r.move = books.largest_move(high);
    r.c = books.initial() - books.floor();
    r.supermartingale = lattice;
    r.edge = books.edge(input.p_win, input.p_lose, input.p_zero) * (1 - 1e-12);
    // A win raises a lattice balance by its stake; a module balance by its stake less 0.05 (largest_move).
    const double raise = lattice ? low : low - 0.05;
    r.block = winning_block(table, books.target() - books.floor(), raise);
    r.decay = r.block > 0 ? std::pow(input.p_win, r.block) * (1 - 1e-12) : 0;
    r.chance.theta = books.exponential_rate(input.p_win, input.p_lose, input.p_zero);
    r.chance.goal = books.target();
    r.chance.profit = books.profit_level();
    return r;
}

// Sums of the final table: the probabilities, the mean and spread of the
// profit, their magnitude and the deepest rounding; the mark's mean and spread.
struct TableSums {
    Mass total = 0, goal = 0, profit = 0, mean = 0, magnitude = 0, spread = 0;
    Mass mark_mean = 0, mark_spread = 0, mark_size = 0;
    double depth = 0, count = 0;
    double lowest = 0, highest = 0;  // the final balances' range
};

template <typename Walker>
TableSums table_sums(const Walker& walker, double initial) {
    TableSums t;
    walker.each_final([&](double value, double mark, Mass mass, double depth, bool goal, bool profit) {
        const auto d = static_cast<Mass>(value - initial);  // exact in lattice units; one rounding in money
        t.total += mass;
        if (goal) t.goal += mass;
        if (profit) t.profit += mass;
        t.mean += mass * d;
        t.magnitude += mass * (d < 0 ? -d : d);
        t.mark_mean += mass * static_cast<Mass>(mark);
        t.depth = std::max(t.depth, depth);
        t.lowest = t.count > 0 ? std::min(t.lowest, value) : value;
        t.highest = t.count > 0 ? std::max(t.highest, value) : value;
        t.count += 1;
    });
    const Mass centre = t.total > 0 ? t.mean / t.total : 0;
    const Mass mark_centre = t.total > 0 ? t.mark_mean / t.total : 0;
    walker.each_final([&](double value, double mark, Mass mass, double, bool, bool) {
        const Mass d = static_cast<Mass>(value - initial) - centre;
        t.spread += mass * d * d;
        const Mass n = static_cast<Mass>(mark) - mark_centre;
        t.mark_spread += mass * n * n;
        t.mark_size += mass * (n < 0 ? -n : n);
    });
    t.mark_mean = mark_centre;
    return t;
}

// The open mass' moments about the mark law's mean `centre`: bounds on
// |E[n - centre; open]| and E[(n - centre)^2; open]. Its bets n lie above
// its lowest mark, with E[n] and E[n^2] bounded by the tails; its largest
// stake between its own and the largest the walk can place; its lowest
// balance between the floor and its own.
inline std::pair<double, double> open_mark_moments(Mark mark, const OpenMass& open, const TailBounds& tail,
                                                   const TailRates& rates, double floor, double centre) {
    const double m = open.mass;
    if (!(m > 0)) return {0, 0};
    if (mark == Mark::bets) {
        const double first = open.mark1 + tail.bets, second = open.mark2 + 2 * tail.cross + tail.bets2;
        const double low = open.mark_low * m;
        return {std::max(first - centre * m, centre * m - low),
                std::max(0.0, second - 2 * centre * low + centre * centre * m)};
    }
    const double low = mark == Mark::peak ? open.mark_low : floor;
    const double high = mark == Mark::peak ? std::max(open.mark_high, rates.s_max) : open.mark_high;
    const double far = std::max(std::fabs(low - centre), std::fabs(high - centre));
    return {m * far, m * far * far};
}

// Every figure and its error, with `open` the probability not in the table.
template <typename Walker>
Assessment assess(const Walker& walker, Mark mark, const TailRates& rates, const OpenMass& open, double initial,
                  double floor) {
    constexpr bool lattice = std::is_same_v<typename Walker::Balance, std::int64_t>;
    const TableSums t = table_sums(walker, initial);
    const TailBounds tail = tail_bounds(rates, open);
    const auto& totals = walker.totals();
    Assessment a;
    const double sum_rounding = rounding_of(t.depth + t.count + 2);
    a.rounding = rounding_of(t.depth);
    auto set = [&](SystemFigure f, double value, double error) {
        a.value[f] = value;
        a.error[f] = error;
    };
    set(s_goal, static_cast<double>(t.goal), sum_rounding * static_cast<double>(t.goal) + open.to_goal);
    set(s_profit, static_cast<double>(t.profit), sum_rounding * static_cast<double>(t.profit) + open.to_profit);
    const auto bets = static_cast<double>(totals.bets);
    const auto wagered = static_cast<double>(totals.wagered);
    set(s_bets, bets, rounding_of(totals.bets_depth) * bets + tail.bets);
    set(s_wagered, wagered, rounding_of(totals.wagered_depth) * wagered + tail.wagered);
    if (lattice) {
        // Every bet's expected gain is exact in lattice books: the sum of their two parts.
        const auto up = static_cast<double>(totals.gain_up), down = static_cast<double>(totals.gain_down);
        set(s_mean, static_cast<double>(totals.gain_up - totals.gain_down),
            rounding_of(totals.gain_depth + 1) * (up + down) + tail.gain);
    } else {
        set(s_mean, static_cast<double>(t.mean),
            rounding_of(t.depth + t.count + 3) * static_cast<double>(t.magnitude) + tail.first);
    }
    // Var = M2 - M1^2 with M1 = S1 + R1, M2 = S2 + R2 (|R1| <= first, 0 <= R2 <= second) and the
    // table's centred spread S2 - S1^2 / S0:  |Var - spread| <= second + 2 |S1| first + first^2 + S1^2 m / S0.
    const auto s1 = static_cast<double>(t.mean), s0 = static_cast<double>(t.total);
    a.variance = static_cast<double>(t.spread);
    const double moved = s0 > 0 ? s1 * s1 * open.mass / s0 : 0;
    const double variance_error = rounding_of(t.depth + t.count + 4) * a.variance + tail.second +
                                  2 * std::fabs(s1) * tail.first + tail.first * tail.first + moved;
    set(s_sd, std::sqrt(a.variance), variance_error);  // the error on the variance, for now
    if (walker.complete()) {
        const bool no_bet = !(bets > 0);
        a.zero = {t.goal == 0, t.profit == 0, no_bet, t.lowest == t.highest, no_bet, no_bet};
    }
    if (mark != Mark::none) {
        // The same about the mark law's own mean (so its S1 is 0), the open mass' moments bounded above.
        const auto centre = static_cast<double>(t.mark_mean);
        const auto [e1, e2] = open_mark_moments(mark, open, tail, rates, floor, centre);
        a.mark_variance = static_cast<double>(t.mark_spread);
        a.mark_error =
            2 * rounding_of(t.depth + t.count + 4) * a.mark_variance + e2 + e1 * e1 + centre * centre * open.mass;
    }
    return a;
}

// A figure's value when its error is within the tolerance, else its bound.
// The error of the standard deviation is carried on the variance.
inline void give(SystemWalkResult& result, const Assessment& a, double tolerance) {
    for (std::size_t f = 0; f < system_figure_count; ++f) {
        const double v = a.value[f], error = a.error[f];
        result.figures[f] = a.zero[f] ? 0 : v;
        if (a.zero[f]) continue;
        result.errors[f] = error;
        if (f == s_sd) {
            if (error > tolerance * a.variance) result.bounds[f] = std::sqrt(a.variance + error);
            continue;
        }
        const bool probability = f == s_goal || f == s_profit;
        if (v == 0 && error == 0) continue;  // nothing open, nothing of its kind: exactly 0
        if (!(error <= tolerance * std::fabs(v)) || (probability && std::fabs(v) < kSmallestMass)) {
            result.bounds[f] = std::max(std::fabs(v) + error, probability ? kSmallestMass : 0.0);
        }
    }
}

}  // namespace ascendra_engine
