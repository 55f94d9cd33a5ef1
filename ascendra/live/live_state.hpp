// One live session in three stages, each in its own file: the setup builds
// the session's state, the bet loop moves it along, the close reads it. The
// state lives for one call of Ascendra_Strategy.
#pragma once

#include "ascendra/host.hpp"
#include "ascendra/rounding.hpp"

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
    capi::Owned start;   // time.time() when the call began
    capi::Owned option;  // the resolved bet key (or whatever did not resolve)
    capi::Owned stop;    // consecutive wins that end the session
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
    long long spin = 1;            // one more than the results read so far
    capi::Owned spins;             // for each stake placed: the results read before it
    capi::Owned balances;          // for each stake placed: the balance before it
    capi::Owned unit_counts_dict;  // one base unit as {chip value: count}

    // Present exactly when liveStats was true at the start.
    std::optional<StatisticsWindow> window;
};

// The start (session_setup.cpp): option and stop-wins count, the bet tables,
// the table's limit, the screen, one base unit in chips, the start hold and
// the statistics window.
[[nodiscard]] LiveState set_up(const Host& host, const SessionArguments& arguments);

// The bet loop (bet_loop.cpp): place the stake whenever betting is open, read
// and book each result, and move the stake along the progression until the
// session stops at the stop-wins count, the loss floor or the table's limit.
void play(const Host& host, const SessionArguments& arguments, LiveState& state);

// The end (session_close.cpp): the outcome word, the last point of the
// balance curve, the record and curve handed to the host, the report e-mail
// and the window's own loop.
void close(const Host& host, const SessionArguments& arguments, LiveState& state);

// What a shown statistics window draws as the stake of a new curve point.
enum class ShownStake {
    next_bet,  // the stake about to be placed, rounded to cents
    zero,      // the session's last point
};

// The balance curve gets one point per stake placed and a last one at the
// close: the results read so far and the balance now. A shown window then
// redraws; the stake it shows is worked out only then.
inline void add_curve_point(const Host& host, LiveState& state, ShownStake shown) {
    capi::Owned results_read = capi::integer(state.spin - 1);
    capi::append(state.spins, results_read);
    capi::append(state.balances, state.balance);
    if (!state.window) return;
    capi::Owned stake = shown == ShownStake::next_bet ? round_cents(host.module(), state.bet_amount) : capi::integer(0);
    state.window->show(state.spins, state.balances, stake);
}

}  // namespace ascendra::live
