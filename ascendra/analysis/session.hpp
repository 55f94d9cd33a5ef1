// One simulated session of the strategy on the host's wheel, always on the
// low half (1 to 18): true when it ends at or above the profit goal.
#pragma once

#include "ascendra/analysis/lookups.hpp"
#include "ascendra/analysis/numbers.hpp"

#include <optional>

namespace ascendra::analysis {

// The four amounts exactly as the caller passed them.
struct SessionAmounts {
    capi::Borrowed base_unit;
    capi::Borrowed initial_balance;
    capi::Borrowed goal;
    capi::Borrowed max_loss;
};

// An amount of a session: its native number while the session runs on
// `Numbers`, its Python object once the session has left them (the caller's
// own object for the four amounts, which have both).
template <typename Numbers>
struct Amount {
    typename Numbers::Number number{};
    capi::Owned object;
};

// The arithmetic of Python objects alone: Python's own operations.
struct ObjectNumbers {
    struct Number {};
};

template <typename Numbers>
struct Amounts {
    Amount<Numbers> base_unit, initial_balance, goal, max_loss;
    // Worked out once where they fit the numbers, since the loop needs them at
    // every bet: round(base_unit, 2) by the built-in round, the stake after
    // every loss; initial_balance - max_loss, the loss floor.
    std::optional<typename Numbers::Number> base_stake, loss_floor;
};

// The native numbers that sessions with these amounts start on, worked out
// once for any number of them: int64 when every amount is an int that fits,
// doubles when every amount is a float (or, mixed with them, an int that such
// a session can carry exactly), else Python objects from the start.
class SessionPlan {
public:
    explicit SessionPlan(const SessionAmounts& amounts);

    [[nodiscard]] bool play(WatchedNames& names) const;

private:
    Amounts<ObjectNumbers> objects_;
    std::optional<Amounts<Int64Numbers>> ints_;
    std::optional<Amounts<FloatNumbers>> floats_;
    std::optional<Amounts<MixedNumbers>> mixed_;
};

}  // namespace ascendra::analysis
