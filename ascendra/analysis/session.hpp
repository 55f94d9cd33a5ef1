// One simulated session of the strategy on the host's wheel, always on the
// low half (1 to 18): true when it ends at or above the profit goal.
#pragma once

#include "ascendra/analysis/lookups.hpp"
#include "ascendra/analysis/numbers.hpp"

namespace ascendra::analysis {

// The four amounts exactly as the caller passed them; the caller keeps them
// alive for as long as sessions run on them.
struct SessionAmounts {
    capi::Borrowed base_unit;
    capi::Borrowed initial_balance;
    capi::Borrowed goal;
    capi::Borrowed max_loss;
};

// What a session on native numbers starts from, worked out once, since the
// loop needs it at every bet: round(base_unit, 2) by the built-in round, the
// stake after every loss; initial_balance - max_loss, the loss floor;
// initial_balance + goal, the target.
template <typename Number>
struct NativeAmounts {
    Number base_stake{}, initial_balance{}, loss_floor{}, target{};
};

// The native numbers that sessions with these amounts start on, worked out
// once for any number of them: int64 when every amount is an int that fits,
// doubles when every amount is a float (or, mixed with them, an int that such
// a session can carry exactly), else Python objects from the start.
class SessionPlan {
public:
    explicit SessionPlan(const SessionAmounts& amounts);

    [[nodiscard]] bool play(WatchedNames& names) const;

    // Ascendra_Simulator as a run of sessions finds it before each session:
    // `own`, the C code of this module's simulator, whose session is played
    // here; anything else is `other`'s to call on the amounts (true: that
    // session reached the goal).
    struct Simulators {
        FastcallFunction own;
        bool (*other)(WatchedNames& names, const SessionAmounts& amounts);
    };
    // How many of `sessions` sessions reach the goal.
    [[nodiscard]] long long successes(WatchedNames& names, int sessions, const Simulators& simulators) const;

private:
    enum class Kind : unsigned char { ints, floats, int_stakes, int_balance, objects };

    SessionAmounts objects_;
    Kind kind_ = Kind::objects;
    NativeAmounts<std::int64_t> ints_;
    NativeAmounts<double> doubles_;
};

}  // namespace ascendra::analysis
