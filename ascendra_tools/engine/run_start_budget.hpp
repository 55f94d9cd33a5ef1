// The walk over run starts (walk.cpp) against its budget: the session's
// shape as its first run start shows it, how many run starts the walk will
// meet, and the threshold below which it drops probability so that they fit.
#pragma once

#include "ascendra_tools/engine/module_books.hpp"
#include "ascendra_tools/engine/walk.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ascendra_engine {

// The thresholds below which probability is dropped, from the smallest up:
// a larger one keeps the walk within its budget at the cost of the tail's
// figures (then given as bounds). The walk reaches about log(threshold) /
// log(1 - q) levels down, so each rung, some 2/3 of the decades of the one
// before, cuts the levels by about a third; the largest still drops less
// than 1e-25 per send, far below the tolerance of any figure worth a value.
inline constexpr std::array<double, 7> kThresholds{1e-300, 1e-200, 1e-120, 1e-80, 1e-50, 1e-35, 1e-25};

// A run's stakes double, so no balance the engine accepts (below 2^53)
// affords a run of more than 55 bets: at most this many states per run start.
inline constexpr long long kLongestRun = 60;

// The session's shape, from its first run start.
struct Shape {
    std::size_t k_full = 0;    // the bets of a full run (0: the first bet is never placed)
    bool can_stop = true;      // a run can reach the stop count (no table limit comes first)
    bool exact_books = false;  // every booking exact: the profit is the edge times the amount wagered
};

// The room the exact books leave: every stake and balance below 2^40, so
// that each sum of them stays on quarters far below 2^46 (where all are
// exact) with 2^6 of room for la partage's climbs above the start.
inline constexpr double kExactBooksRoom = numbers::kDoubleBound / 64;
inline constexpr std::size_t kExactBooksRun = 40;

// Amounts on quarters and stakes that double (and halve, for la partage)
// exactly: no booking rounds, so each bet returns 2p - 1 + z / 2 per unit
// staked on average, and so does the whole session.
inline bool books_exactly(const WalkInput& input, Session& session, std::size_t k_full) {
    const auto initial = quarters(session.initial, numbers::kDoubleBound);
    const auto floor = quarters(session.floor, numbers::kDoubleBound);
    const auto base = quarters(session.stakes[0], numbers::kDoubleBound);
    if (!initial || !floor || !base || *base <= 0 || k_full == 0 || k_full >= kExactBooksRun) return false;
    for (std::size_t k = 0; k <= k_full; ++k) {
        const Amount stake = session.stake(k);
        const auto q = quarters(stake, kExactBooksRoom);
        if (!q || *q != (*base << k)) return false;
        if (input.p_zero_back > 0 && k < k_full) {
            const auto h = quarters(cents(half(stake)), numbers::kDoubleBound);
            if (!h || 2 * *h != *q) return false;
        }
    }
    return std::fabs(value(session.initial)) < kExactBooksRoom;
}

inline Shape shape_of(const WalkInput& input, Session& session, Amount start) {
    Shape shape;
    shape.k_full = session.plays_on(value(start), 0) ? session.full_run() : 0;
    shape.can_stop = session.rules == Rules::simulator || !session.max_stake ||
                     static_cast<long long>(session.full_run()) >= session.stop;
    shape.exact_books = books_exactly(input, session, shape.k_full);
    return shape;
}

// The walk's estimate of the run starts it will meet, checked against the
// budget and the state limit, and the threshold it carries probability to.
class RunStartBudget {
public:
    // `least`: the smallest probability carried, whatever the budget allows.
    RunStartBudget(const WalkInput& input, Session& session, double least)
        : input_(input), session_(session), p_lose_(1.0 - input.p_win - input.p_zero_back), least_(least) {}

    // The smallest probability carried: the smallest a double holds well,
    // or larger when the walk would not fit its budget otherwise.
    void choose(const Shape& shape, Amount start, double s0) {
        k_full_ = shape.k_full;
        lattice_ = 1;
        if (input_.p_zero_back > 0 && s0 > 0) {
            // Half stakes that are halves put the run starts on half units;
            // others (round(0.125, 2) = 0.12) fill every cent of the span.
            const bool halves = 2 * value(cents(half(session_.stakes[0]))) == s0;
            lattice_ = halves ? 2 : std::max(2.0, std::round(s0 * 100));
        }
        drifts_ = !quarters(start, numbers::kDoubleBound) || !quarters(session_.stakes[0], numbers::kDoubleBound);
        if (session_.rules == Rules::live) drifts_ = false;  // every balance is on cents
        step_ = s0 > 0 ? s0 / lattice_ : 1;
        while (rung_ + 1 < kThresholds.size() && levels_for(rung_threshold()) > capacity()) ++rung_;
        threshold_ = rung_threshold();
        expected_ = levels_for(threshold_);
        check_budget(expected_ * (kBytesPerRunStart + kBytesPerFinalBalance), input_.byte_budget,
                     states_for(expected_));
        check_state_limit(expected_, 0);
    }

    [[nodiscard]] double threshold() const { return threshold_; }
    [[nodiscard]] double expected() const { return expected_; }  // run starts the walk is expected to meet
    // Float sums off the quarters, and no projection of them taken yet.
    [[nodiscard]] bool unprojected_drift() const { return drifts_ && !projected_; }

    [[nodiscard]] std::size_t states_for(double run_starts) const {
        const auto per_run =
            static_cast<double>(std::min<long long>(std::max<long long>(session_.stop, 0), kLongestRun)) + 1;
        return static_cast<std::size_t>(std::min(run_starts * per_run, 1e18));
    }

    // `walked`: the states the walk met before it knew.
    void check_state_limit(double run_starts, std::size_t walked) const {
        const std::size_t states = states_for(run_starts);
        if (input_.state_limit > 0 && states > input_.state_limit) throw StateLimitExceeded{states, walked};
    }

    // Float amounts that no rounding brings back to cents meet a run start
    // per balance their sums actually reach, many per level, and more the
    // longer the chains of losses the threshold lets through. The walk
    // counts those it meets per level of descent, every 32 levels, projects
    // the total once the count per level has settled (64 levels past the
    // longest chain of losses the threshold lets through since it last
    // changed, or takes its own count when it ends first), and carries less
    // of the tail (a larger threshold) whenever the projection would not fit.
    // `count`: the run starts met; `from`: the balance of the run being played.
    void project(double count, double from, WalkResult& result) {
        const double levels = (value(session_.initial) - from) / step_;
        if (result.sweeps == 1 && levels - sample_levels_ >= kSampleLevels) {
            density_ = (count - sample_count_) / (levels - sample_levels_);
            sample_levels_ = levels;
            sample_count_ = count;
            const double projected = count + density_ * std::max(0.0, levels_for(threshold_) - levels);
            // The count per level grows as the chains lengthen: past the limit even at today's, refuse now.
            check_state_limit(projected, result.states);
            // A chain of n losses in a row keeps p_lose^n of its probability.
            const double chain = p_lose_ > 0 && p_lose_ < 1 ? std::log(threshold_) / std::log(p_lose_) : 1;
            if (drifts_ && !projected_ && levels - mark_levels_ >= chain + kSettledLevels) {
                projected_ = true;
                expected_ = projected;
                result.estimated_states = states_for(expected_);
            }
            if (projected > capacity() && rung_ + 1 < kThresholds.size()) {
                ++rung_;
                threshold_ = rung_threshold();
                mark_levels_ = levels;
            }
        }
        if (input_.state_limit > 0 && states_for(count) > input_.state_limit) {  // past it already
            check_state_limit(std::max(expected_, count + density_ * std::max(0.0, levels_for(threshold_) - levels)),
                              result.states);
        }
        if (count > capacity()) {
            const double needed = std::max({expected_, count, count + density_ * (levels_for(threshold_) - levels)});
            throw BudgetExceeded{states_for(needed), static_cast<std::size_t>(std::min(needed, 1e15)) *
                                                         (kBytesPerRunStart + kBytesPerFinalBalance)};
        }
    }

private:
    static constexpr double kSampleLevels = 32;
    static constexpr double kSettledLevels = 64;

    // How many run starts the walk will meet: one per base unit between the
    // start and the floor (two with la partage halves), on cents for live
    // play, but no deeper than the probability reaches above `threshold`.
    [[nodiscard]] double levels_for(double threshold) const {
        const double span = value(session_.initial) - value(session_.floor);
        const double s0 = value(session_.stakes[0]);
        if (!(s0 > 0) || !(span > 0)) return 1;
        double levels = (span / s0) * lattice_ + 1;
        if (session_.rules == Rules::live) levels = std::min(levels, span * 100 + 1);
        // Each run ends the session with probability p^K, so the probability
        // left after j runs falls like (1 - p^K)^j.
        const double q = std::pow(input_.p_win, static_cast<double>(k_full_));
        if (q > 0 && q < 1) levels = std::min(levels, std::log(threshold) / std::log1p(-q) * lattice_ + 1);
        // A zero on the last stake of a full run climbs b (2^(K-2) - 1): the
        // run starts above the start reach as high as such climbs keep
        // probability, each one the run's likeliest way up rather than a
        // loss or the end.
        if (input_.p_zero_back > 0 && k_full_ >= 3) {
            const double climb = std::pow(input_.p_win, static_cast<double>(k_full_ - 1)) * input_.p_zero_back;
            const double ratio = climb / (climb + q + p_lose_);
            const double jump = (std::ldexp(1.0, static_cast<int>(k_full_) - 2) - 1) * lattice_;
            levels += jump * std::log(threshold) / std::log(ratio);
        }
        return levels;
    }

    [[nodiscard]] double rung_threshold() const { return std::max(least_, kThresholds[rung_]); }

    // The run starts the budget holds, each with a final balance.
    [[nodiscard]] double capacity() const {
        return static_cast<double>(input_.byte_budget) / static_cast<double>(kBytesPerRunStart + kBytesPerFinalBalance);
    }

    const WalkInput& input_;
    Session& session_;
    double p_lose_;
    double least_;  // the smallest threshold the walk may take
    std::size_t k_full_ = 0;
    double expected_ = 1;
    double threshold_ = kSmallestMass;  // probability below this is dropped
    std::size_t rung_ = 0;              // of kThresholds
    double lattice_ = 1;                // run starts per base unit of descent
    double step_ = 1;                   // the descent of one level
    bool drifts_ = false;               // float sums off the lattice of the base unit
    bool projected_ = false;
    double mark_levels_ = 0;                       // where the threshold last changed
    double sample_levels_ = 0, sample_count_ = 0;  // the last count per level taken
    double density_ = 0;                           // run starts per level, lately
};

}  // namespace ascendra_engine
