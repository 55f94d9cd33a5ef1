// A session played on Python objects with Python's own operations: what
// handles every number type, and where the fast path hands over when a value
// would leave its domain.
#pragma once

#include "ascendra/analysis/session.hpp"

#include <cstdint>

namespace ascendra::analysis {

// Where a session picks up.
enum class Stage {
    loop_test,   // before the affordability test
    after_spin,  // the wheel has answered `result`; the stake is not yet taken off
    settle,      // the stake is off `balance` and `win` says how the spin went
};

struct SessionState {
    std::int64_t cons_wins = 0;
    capi::Owned balance;
    capi::Owned bet_amount;
    capi::Owned result;  // after_spin only
    bool win = false;    // settle only
    std::uint32_t bets = 0;
};

// The session from its first step.
[[nodiscard]] bool play_with_objects(WatchedNames& names, const SessionAmounts& amounts);

// The rest of a session from `stage`.
[[nodiscard]] bool play_with_objects(WatchedNames& names, const SessionAmounts& amounts, SessionState state,
                                     Stage stage);

}  // namespace ascendra::analysis
