// One simulated session of the strategy on the host's wheel, always on the
// low half (1 to 18): true when it ends at or above the profit goal.
#pragma once

#include "ascendra/analysis/watched_names.hpp"

#include <cstdint>
#include <optional>

namespace ascendra::analysis {

// The four amounts exactly as the caller passed them.
struct SessionAmounts {
    capi::Borrowed base_unit;
    capi::Borrowed initial_balance;
    capi::Borrowed goal;
    capi::Borrowed max_loss;
};

// The amounts of a session on native numbers, with the values that the loop
// would otherwise work out again at every test. Working them out ahead runs no
// Python code, so it equals working them out where the session needs them.
template <typename Number>
struct NativeAmounts {
    Number initial_balance;
    Number loss_floor;    // initial_balance - max_loss
    Number goal_balance;  // initial_balance + goal
    Number base_stake;    // round(base_unit, 2), while round is the built-in
    // Which values are Python ints (the rest are floats), for the hand-over.
    bool initial_balance_is_int = true;
    bool base_stake_is_int = true;
};

// How sessions with these amounts can run natively, worked out once for any
// number of them: on int64 when every amount is an int, on doubles when every
// amount is a float or an int that such a session can carry exactly.
class SessionPlan {
public:
    explicit SessionPlan(const SessionAmounts& amounts) noexcept;

    [[nodiscard]] const std::optional<NativeAmounts<std::int64_t>>& ints() const noexcept { return ints_; }
    [[nodiscard]] const std::optional<NativeAmounts<double>>& doubles() const noexcept { return doubles_; }

private:
    std::optional<NativeAmounts<std::int64_t>> ints_;
    std::optional<NativeAmounts<double>> doubles_;
};

[[nodiscard]] bool play_session(WatchedNames& names, const SessionAmounts& amounts, const SessionPlan& plan);

}  // namespace ascendra::analysis
