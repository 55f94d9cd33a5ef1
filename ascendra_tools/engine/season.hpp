// A season: sessions played back to back from one bankroll, by direct
// convolution of one session's law over the lattice of the season's totals,
// with three absorbing stops: before a session, ruin (the total below a
// line) and the time budget (the bets played reached it); after any
// session, the season's goal (the total reached it).
//
// The totals are kept dense: one stretch of consecutive totals per count of
// bets played (a single stretch without a time budget), and one session
// moves each stretch by every outcome's profit, a sum of products of
// nonnegative terms. No FFT: the rounding of every probability stays
// relative to it, so that a figure of 1e-100 is as good as one of 0.5.
//
// The ends of each stretch carry probability no printed figure can feel.
// They are trimmed while the probability trimmed over the season stays
// within a budget that the caller chooses from the figures it must give;
// what was trimmed is counted, for the caller's bound.
#pragma once

#include "ascendra_tools/engine/walk.hpp"  // Hooks: progress and pending signals

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ascendra_engine {

// One outcome of a session: its profit in steps of the season's lattice,
// the bets it took (used only under a time budget) and its probability.
struct SessionOutcome {
    std::int64_t profit = 0;
    std::int64_t bets = 0;
    double probability = 0;
};

struct SeasonInput {
    std::vector<SessionOutcome> outcomes;
    std::int64_t sessions = 0;
    std::optional<std::int64_t> ruin_below;   // no session starts from a total below this
    std::optional<std::int64_t> goal_at;      // the season ends once its total reaches this
    std::optional<std::int64_t> bets_budget;  // no session starts once the bets played reach this
    double trim_budget = 0;                   // probability the walk may trim over the whole season
    std::uint64_t work_limit = 0;             // products summed over the season
    std::size_t state_limit = 0;              // totals held at once
    std::vector<double> levels;               // the running total's quantiles after each session, increasing
};

struct SeasonResult {
    std::int64_t first = 0;               // the total of masses[0]
    std::vector<double> masses;           // the season's final total (stopped seasons at theirs), by increasing total
    double ruin = 0, goal = 0, time = 0;  // the probability stopped by each
    double dropped = 0;                   // the probability trimmed
    std::vector<double> played;           // P(session j is played), j = 1 .. walked
    // After session j, j = 0 .. walked: P(ruined by then), P(goal by then), and
    // the quantiles of the running total (levels.size() per session).
    std::vector<double> ruin_by, goal_by;
    std::vector<std::int64_t> quantiles;
    std::int64_t walked = 0;  // sessions walked: past the last, no season is still playing
    // Over the final totals: P(above 0), and the sums of p t, p |t| and p (t - mean)^2.
    double ahead = 0, mean = 0, magnitude = 0, spread = 0;
    std::size_t peak = 0;           // totals held at once, at most
    std::uint64_t work = 0;         // products summed
    std::uint64_t states = 0;       // totals still playing, summed over the sessions
    std::size_t largest_terms = 0;  // the most products summed into one total by one session
};

// Refused (a message) past `work_limit` or `state_limit`; Hooks may throw.
[[nodiscard]] SeasonResult season(const SeasonInput& input, Hooks& hooks);

}  // namespace ascendra_engine
