// The state walk behind every exact figure of one session: the chain of
// (balance, wins in a row) states, solved with double probabilities.
//
// Within a run of wins the path is fixed: from a balance with no wins the
// session either wins again or leaves the run. So the walk keeps only the
// run starts (balances with no wins in a row) and plays each run out step by
// step. A loss sends the probability to a lower run start; a la partage zero
// can send it back up, and float rounding can too. Run starts are taken from
// the highest balance down, so one sweep solves every chain that only moves
// down exactly; mass that went back up waits for the next sweep, until what
// is still moving is below the tolerance (then reported, never dropped
// silently) or the work limit is reached.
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
    double tolerance = 1e-13;      // probability still moving when the sweeps may stop
    std::uint64_t work_limit = 0;  // run steps, over all sweeps
};

struct WalkResult {
    double p_success = 0, p_profit = 0, p_stop = 0, p_floor = 0;
    std::array<double, word_count> p_words{};
    double expected_bets = 0, expected_wagered = 0;
    double expected_profit = 0, sd_profit = 0;
    double unresolved = 0;      // probability still moving when the walk stopped
    double rounding_bound = 0;  // relative bound on the accumulated rounding of each probability
    std::size_t run_starts = 0, states = 0, sweeps = 0;
    std::uint64_t steps = 0;
    bool went_back_up = false;             // some probability moved to a balance at or above where it was
    std::vector<double> balances, masses;  // the final-balance distribution, by increasing balance
};

// The budget would be exceeded: the walk stopped early.
struct BudgetExceeded {
    std::size_t states_needed;
    std::size_t bytes_needed;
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

}  // namespace ascendra_engine
