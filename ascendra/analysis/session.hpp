// One simulated session of the strategy on the host's wheel, always on the
// low half (1 to 18): true when it ends at or above the profit goal.
#pragma once

#include "ascendra/analysis/amount.hpp"
#include "ascendra/module_state.hpp"

#include <optional>

namespace ascendra::analysis {

// The four amounts exactly as the caller passed them.
struct SessionAmounts {
    capi::Borrowed base_unit;
    capi::Borrowed initial_balance;
    capi::Borrowed goal;
    capi::Borrowed max_loss;
};

// What any number of sessions with the same amounts can work out once: the
// amounts as fast-path numbers, when all of them and the values derived from
// them fit, else nothing. Deriving them runs no Python code, so working them
// out ahead equals working them out where a session needs them.
class SessionPlan {
public:
    struct Fast {
        Amount initial_balance;
        Amount loss_floor;    // initial_balance - max_loss
        Amount goal_balance;  // initial_balance + goal
        Amount base_stake;    // round(base_unit, 2), valid while round is the built-in
    };

    explicit SessionPlan(const SessionAmounts& amounts) noexcept;
    [[nodiscard]] const std::optional<Fast>& fast() const noexcept { return fast_; }

private:
    std::optional<Fast> fast_;
};

[[nodiscard]] bool play_session(const Module& module, const SessionAmounts& amounts, const SessionPlan& plan);

}  // namespace ascendra::analysis
