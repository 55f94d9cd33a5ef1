// The state walk behind every exact figure of one session: the chain of
// (balance, wins in a row) states, solved with double probabilities.
//
// Within a run of wins the path is fixed: from a balance with no wins the
// session either wins again or leaves the run. So the walk keeps only the
// run starts (balances with no wins in a row) and plays each run out step by
// step.
//
// When every amount is exact (ints, or floats on a lattice of quarters that
// no rounding to cents moves) and nothing moves a balance up (no la partage),
// every run that does not end the session ends one base unit lower: the
// number of runs is geometric, cut at the floor, and the figures come from
// closed forms of any bankroll in constant time.
//
// Otherwise the run starts are walked from the highest balance down. A loss
// sends the probability to a lower run start; a la partage zero can send it
// back to the same start (solved exactly, as a geometric number of visits)
// or higher, and float rounding can too: that mass waits for the next sweep,
// until each figure is settled to the relative tolerance or the work limit
// is reached. Mass below a threshold that no printed digit can feel is
// dropped and counted, never walked: 1e-300, or under la partage (where every
// sweep goes over every start the mass reaches) first one set by the
// tolerance, and 1e-300 again only where a figure is still a bound.
//
// Every probability is a sum of products of nonnegative terms, so its
// rounding error is relative, bounded by the number of roundings along its
// longest chain. Each figure comes back with either a value good to the
// tolerance (relative) or an upper bound on it: the rounding, the mass still
// moving and the mass dropped, added up.
#pragma once

#include "ascendra_tools/engine/amount.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ascendra_engine {

enum class Rules { simulator, live };

enum Word : std::size_t { won, lost, tied, table_limit, word_count };

// The figures of a result, each a value or a bound.
enum Figure : std::size_t {
    f_success,
    f_profit,
    f_stop,
    f_floor,
    f_won,
    f_lost,
    f_tied,
    f_table_limit,
    f_bets,
    f_wagered,
    f_mean,  // expected profit; its bound is on its magnitude
    f_sd,
    figure_count
};

struct WalkInput {
    Rules rules = Rules::simulator;
    Amount base_unit = Amount::of_int(1);
    Amount initial_balance = Amount::of_int(0);
    Amount goal = Amount::of_int(0);
    Amount max_loss = Amount::of_int(0);
    long long stop = 0;
    std::optional<Amount> max_stake;  // live rules only; none means no table limit
    double p_win = 18.0 / 37.0;
    double p_zero_back = 0.0;  // a losing spin that returns half the stake (la partage zero)
    std::size_t byte_budget = 0;
    double tolerance = 1e-10;      // the relative accuracy each figure must have to be given as a value
    std::uint64_t work_limit = 0;  // run steps, over all sweeps
    bool distribution = true;      // give the final-balance distribution too
    // P(success) when arithmetic settles it (0 or 1): given as it is, and no
    // reason to walk deeper.
    std::optional<double> settled_success;
    std::size_t state_limit = 0;  // 0: none; else refuse once the estimate passes it (closed forms: never)
};

struct WalkResult {
    std::array<double, figure_count> figures{};
    std::array<double, figure_count> bounds{};  // 0: figures[i] is good to the tolerance; else an upper bound
    double unresolved = 0;                      // probability still moving when the walk stopped
    double dropped = 0;                         // probability dropped below the threshold, never walked
    double rounding_bound = 0;                  // relative bound on the accumulated rounding of each probability
    double tail_mass = 0;                       // probability of the final balances left out of the distribution
    std::size_t run_starts = 0, states = 0, sweeps = 0;
    std::size_t estimated_states = 0;  // the count the budget was checked against
    std::uint64_t steps = 0;
    bool went_back_up = false;             // some probability moved to a balance at or above where it was
    bool closed_form = false;              // the figures came from the geometric closed forms
    std::vector<double> balances, masses;  // the final-balance distribution, by increasing balance
};

// The budget would be exceeded: the walk stopped early.
struct BudgetExceeded {
    std::size_t states_needed;
    std::size_t bytes_needed;
};

// The walk's estimate of its states passed the caller's state limit: it
// stopped as soon as it knew (at the start, or once its count per level settled).
struct StateLimitExceeded {
    std::size_t states_needed;
    std::size_t states_walked;  // what it cost before it knew
};

// The walk cannot give an answer with these amounts (a message for the user).
struct Refused {
    std::string reason;
};

// Called every few thousand run starts with the work done so far and the
// expected total (progress, pending signals); may throw capi::PythonError.
class Hooks {
public:
    virtual void tick(std::size_t done, std::size_t expected) = 0;

protected:
    ~Hooks() = default;
};

[[nodiscard]] WalkResult walk(const WalkInput& input, Hooks& hooks);

// Bytes that one run start and one final balance take, output included.
inline constexpr std::size_t kBytesPerRunStart = 128;
inline constexpr std::size_t kBytesPerFinalBalance = 128;

// Probabilities below this are not carried (the smallest figure a value is given for is well above it).
inline constexpr double kSmallestMass = 1e-300;

}  // namespace ascendra_engine
