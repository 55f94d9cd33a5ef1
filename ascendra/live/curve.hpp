// The balance curve: one point per stake placed and a last one at the close.
#pragma once

#include "ascendra/live/live_state.hpp"

namespace ascendra::live {

// Appends the results read so far and the balance now; a shown window then
// redraws with the stake that `stake()` gives (worked out only when shown).
template <typename Stake>
void add_curve_point(LiveState& state, Stake&& stake) {
    capi::Owned results_read = capi::integer(state.spin - 1);
    capi::append(state.spins, results_read);
    capi::append(state.balances, state.balance);
    if (state.window) {
        capi::Owned shown_stake = stake();
        state.window->update_graph(state.spins, state.balances, shown_stake);
        state.window->keep_alive();
    }
}

}  // namespace ascendra::live
