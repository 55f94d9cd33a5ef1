#include "ascendra/analysis/session.hpp"

#include "ascendra/analysis/known_functions.hpp"
#include "ascendra/analysis/object_session.hpp"
#include "ascendra/analysis/session_steps.hpp"

#include <utility>

namespace ascendra::analysis {
namespace {

std::optional<SessionPlan::Fast> plan_fast(const SessionAmounts& amounts) noexcept {
    const auto base_unit = Amount::of_object(amounts.base_unit);
    const auto initial_balance = Amount::of_object(amounts.initial_balance);
    const auto goal = Amount::of_object(amounts.goal);
    const auto max_loss = Amount::of_object(amounts.max_loss);
    if (!base_unit || !initial_balance || !goal || !max_loss) return std::nullopt;
    const auto loss_floor = subtract(*initial_balance, *max_loss);
    const auto goal_balance = add(*initial_balance, *goal);
    const auto base_stake = rounded_to_cents(*base_unit);
    if (!loss_floor || !goal_balance || !base_stake) return std::nullopt;
    return SessionPlan::Fast{*initial_balance, *loss_floor, *goal_balance, *base_stake};
}

// Hands a session over to the object path at `stage`.
bool continue_with_objects(const Module& module, const SessionAmounts& amounts, std::int64_t cons_wins,
                           Amount balance, Amount bet_amount, std::uint32_t bets, Stage stage,
                           capi::Owned result = {}, bool win = false) {
    SessionState state;
    state.cons_wins = cons_wins;
    state.balance = balance.to_object();
    state.bet_amount = bet_amount.to_object();
    state.result = std::move(result);
    state.win = win;
    state.bets = bets;
    return play_with_objects(module, amounts, std::move(state), stage);
}

}  // namespace

SessionPlan::SessionPlan(const SessionAmounts& amounts) noexcept : fast_(plan_fast(amounts)) {}

// The loop of the object path on native numbers. Between two calls into
// Python nothing here can run Python code, so the look-ups made once after a
// spin (is `round` still the built-in?) hold for every use until the next one.
bool play_session(const Module& module, const SessionAmounts& amounts, const SessionPlan& plan) {
    if (!plan.fast() || !builtin_round_in_scope(module)) return play_with_objects(module, amounts);
    const SessionPlan::Fast& fast = *plan.fast();

    std::int64_t cons_wins = 0;
    Amount balance = fast.initial_balance;
    Amount bet_amount = fast.base_stake;
    std::uint32_t bets = 0;
    for (;;) {
        const auto limit = add(fast.loss_floor, bet_amount);
        if (!limit) {
            return continue_with_objects(module, amounts, cons_wins, balance, bet_amount, bets, Stage::loop_test);
        }
        if (!at_least(balance, *limit)) break;
        if (!below_stop(module, cons_wins)) break;
        if (++bets % kBetsBetweenSignalChecks == 0) capi::check_signals();

        capi::Owned result = spin_wheel(module);
        const auto after_stake = subtract(balance, bet_amount);
        if (!after_stake) {
            return continue_with_objects(module, amounts, cons_wins, balance, bet_amount, bets, Stage::after_spin,
                                         std::move(result));
        }
        const bool win = is_win(result);  // may run the result's own comparisons
        result.reset();
        if (!builtin_round_in_scope(module)) {
            return continue_with_objects(module, amounts, cons_wins, *after_stake, bet_amount, bets, Stage::settle,
                                         {}, win);
        }
        if (win) {
            const auto winnings = doubled(bet_amount);
            const auto paid = winnings ? add(*after_stake, *winnings) : std::nullopt;
            const auto rounded_balance = paid ? rounded_to_cents(*paid) : std::nullopt;
            const auto next_stake = winnings ? rounded_to_cents(*winnings) : std::nullopt;
            if (!rounded_balance || !next_stake) {
                return continue_with_objects(module, amounts, cons_wins, *after_stake, bet_amount, bets,
                                             Stage::settle, {}, win);
            }
            cons_wins += 1;
            balance = *rounded_balance;
            bet_amount = *next_stake;
        } else {
            cons_wins = 0;
            balance = *after_stake;
            bet_amount = fast.base_stake;
        }
    }
    return at_least(balance, fast.goal_balance);
}

}  // namespace ascendra::analysis
