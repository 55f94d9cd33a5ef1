// The state of one live session: built by the setup, moved along by the bet
// loop, read by the close. It lives for one call of Ascendra_Strategy.
#pragma once

#include "ascendra/host.hpp"

#include <optional>

namespace ascendra::live {

// The call's arguments, borrowed from the caller, who keeps them alive for
// the whole call.
struct SessionArguments {
    capi::Borrowed casino;
    capi::Borrowed table;
    capi::Borrowed currency;
    capi::Borrowed base_unit;  // never rounded: the host and the record get it as given
    capi::Borrowed initial_balance;
    capi::Borrowed goal;
    capi::Borrowed max_loss;
    capi::Borrowed number;
    capi::Borrowed to_addr;
    capi::Borrowed version;
    capi::Borrowed live_stats;
};

struct LiveState {
    capi::Owned start;  // time.time() when the call began
    capi::Owned option;  // the resolved bet key (or whatever did not resolve)
    capi::Owned stop;  // consecutive wins that end the session
    capi::Owned function_map;
    capi::Owned result_map;
    capi::Owned max_color;  // the table's largest stake on the bet
    capi::Owned screen_width;
    capi::Owned screen_height;
    capi::Owned func;  // the click operation of `option`, or None

    // Amounts rounded to 2 places at the start; `balance` and `bet_amount`
    // stay rounded after every booking except a la partage return.
    capi::Owned initial_balance;
    capi::Owned goal;
    capi::Owned max_loss;
    capi::Owned balance;
    capi::Owned bet_amount;

    long long cons_wins = 0;
    long long spin = 1;  // one more than the results read so far
    capi::Owned spins;  // for each stake placed: the results read before it
    capi::Owned balances;  // for each stake placed: the balance before it
    capi::Owned unit_counts_dict;  // one base unit as {chip value: count}

    // Present exactly when liveStats was true at the start.
    std::optional<StatisticsWindow> window;
};

}  // namespace ascendra::live
