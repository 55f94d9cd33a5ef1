/*
 * Plays one betting session entirely through Python object operations and reports whether the
 * closing balance reached the initial balance plus the goal. The short overload builds the
 * starting state and enters at the loop test; the long one can resume at any stage. Each bet then
 * falls through test, spin, stake and settlement, with everything that changes between bets held
 * in the state.
 */
#include "ascendra/analysis/object_session.hpp"

#include "ascendra/analysis/session_steps.hpp"
#include "ascendra/rounding.hpp"

#include <utility>

namespace ascendra::analysis {
namespace {

bool reached_goal(const SessionAmounts& amounts, capi::Borrowed balance) {
    capi::Owned goal_balance = capi::add(amounts.initial_balance, amounts.goal);
    return capi::compare(balance, goal_balance, Py_GE);
}

}  // namespace

bool play_with_objects(WatchedNames& names, const SessionAmounts& amounts) {
    const Module& module = names.module();
    SessionState state;
    state.balance = capi::Owned::incref(amounts.initial_balance);
    state.bet_amount = round_cents(module, amounts.base_unit);
    return play_with_objects(names, amounts, std::move(state), Stage::loop_test);
}

bool play_with_objects(WatchedNames& names, const SessionAmounts& amounts, SessionState state, Stage stage) {
    const Module& module = names.module();
    for (;;) {
        switch (stage) {
            case Stage::loop_test: {
                // The stake must be coverable without going below the loss floor: with 100
                // initial, 50 maximum loss and a bet of 10, a balance of 60 still plays, while 59
                // ends the session.
                capi::Owned loss_floor = capi::subtract(amounts.initial_balance, amounts.max_loss);
                capi::Owned limit = capi::add(loss_floor, state.bet_amount);
                if (!capi::compare(state.balance, limit, Py_GE)) return reached_goal(amounts, state.balance);
                if (!below_stop(names, state.cons_wins)) return reached_goal(amounts, state.balance);
                if (++state.bets % kBetsBetweenSignalChecks == 0) capi::check_signals();
                state.result = spin_wheel(names);
            }
                [[fallthrough]];
            case Stage::after_spin:
                state.balance = capi::subtract(state.balance, state.bet_amount);
                state.win = is_win(state.result);
                state.result.reset();
                [[fallthrough]];
            case Stage::settle:
                // The stake is already off, so adding twice the bet nets one bet: 100 becomes 90,
                // then 110, and the next bet is 20.
                if (state.win) {
                    state.cons_wins += 1;
                    capi::Owned two = capi::integer(2);
                    capi::Owned winnings = capi::multiply(two, state.bet_amount);
                    state.balance = capi::add(state.balance, winnings);
                    state.balance = round_cents(module, state.balance);
                    // round(2 * bet_amount, 2): the name is looked up before its argument is worked out.
                    capi::Owned round = module.global(Name::round);
                    capi::Owned doubled = capi::multiply(two, state.bet_amount);
                    capi::Owned digits = capi::integer(2);
                    state.bet_amount = capi::call(round, doubled, digits);
                } else {
                    state.cons_wins = 0;
                    state.bet_amount = round_cents(module, amounts.base_unit);
                }
                // Without this, a resumed session would re-enter at its starting stage and settle
                // again without a new spin or loop test.
                stage = Stage::loop_test;
        }
    }
}

}  // namespace ascendra::analysis
