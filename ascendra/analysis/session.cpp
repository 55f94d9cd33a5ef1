#include "ascendra/analysis/session.hpp"

#include "ascendra/analysis/amount.hpp"
#include "ascendra/analysis/native_numbers.hpp"
#include "ascendra/analysis/object_session.hpp"
#include "ascendra/analysis/session_steps.hpp"

#include <utility>

namespace ascendra::analysis {
namespace {

// A value of the double loop: a float on the fast path, or an int small
// enough to keep every sum with it exact.
std::optional<double> carried_as_double(Amount amount) noexcept {
    if (!amount.is_int()) return amount.float_value();
    const auto limit = static_cast<std::int64_t>(kCentsExactBelow);
    if (amount.int_value() >= limit || amount.int_value() <= -limit) return std::nullopt;
    return static_cast<double>(amount.int_value());
}

// The session's amounts and derived values as Python computes them, when all
// of them fit.
struct PlannedAmounts {
    Amount initial_balance, loss_floor, goal_balance, base_stake;
};

std::optional<PlannedAmounts> plan_amounts(const SessionAmounts& amounts) noexcept {
    const auto base_unit = Amount::of_object(amounts.base_unit);
    const auto initial_balance = Amount::of_object(amounts.initial_balance);
    const auto goal = Amount::of_object(amounts.goal);
    const auto max_loss = Amount::of_object(amounts.max_loss);
    if (!base_unit || !initial_balance || !goal || !max_loss) return std::nullopt;
    const auto loss_floor = subtract(*initial_balance, *max_loss);
    const auto goal_balance = add(*initial_balance, *goal);
    const auto base_stake = rounded_to_cents(*base_unit);
    if (!loss_floor || !goal_balance || !base_stake) return std::nullopt;
    return PlannedAmounts{*initial_balance, *loss_floor, *goal_balance, *base_stake};
}

std::optional<NativeAmounts<std::int64_t>> as_ints(const PlannedAmounts& planned) noexcept {
    if (!planned.initial_balance.is_int() || !planned.loss_floor.is_int() || !planned.goal_balance.is_int() ||
        !planned.base_stake.is_int()) {
        return std::nullopt;
    }
    return NativeAmounts<std::int64_t>{planned.initial_balance.int_value(), planned.loss_floor.int_value(),
                                       planned.goal_balance.int_value(), planned.base_stake.int_value(), true, true};
}

std::optional<NativeAmounts<double>> as_doubles(const PlannedAmounts& planned) noexcept {
    const auto initial_balance = carried_as_double(planned.initial_balance);
    const auto loss_floor = carried_as_double(planned.loss_floor);
    const auto goal_balance = carried_as_double(planned.goal_balance);
    const auto base_stake = carried_as_double(planned.base_stake);
    if (!initial_balance || !loss_floor || !goal_balance || !base_stake) return std::nullopt;
    return NativeAmounts<double>{*initial_balance, *loss_floor, *goal_balance, *base_stake,
                                 planned.initial_balance.is_int(), planned.base_stake.is_int()};
}

// The object path's loop on native numbers. Between two calls into Python
// nothing here runs Python code, so what a look-up answers after a spin (is
// `round` still the built-in?) holds for every use until the next call.
template <typename Arithmetic>
bool play_native(WatchedNames& names, const SessionAmounts& amounts,
                 const NativeAmounts<typename Arithmetic::Number>& native) {
    using Number = typename Arithmetic::Number;
    const bool bet_is_int = native.base_stake_is_int;  // round keeps an int an int, a float a float
    std::int64_t cons_wins = 0;
    Number balance = native.initial_balance;
    bool balance_is_int = native.initial_balance_is_int;
    Number bet_amount = native.base_stake;
    std::uint32_t bets = 0;

    // The rest of the session on Python objects, from `stage`.
    const auto hand_over = [&](Stage stage, Number at_balance, bool at_balance_is_int, capi::Owned result,
                               bool win) {
        SessionState state;
        state.cons_wins = cons_wins;
        state.balance = Arithmetic::to_object(at_balance, at_balance_is_int);
        state.bet_amount = Arithmetic::to_object(bet_amount, bet_is_int);
        state.result = std::move(result);
        state.win = win;
        state.bets = bets;
        return play_with_objects(names, amounts, std::move(state), stage);
    };

    for (;;) {
        Number limit{};
        if (!Arithmetic::add(native.loss_floor, bet_amount, limit)) {
            return hand_over(Stage::loop_test, balance, balance_is_int, {}, false);
        }
        if (!(balance >= limit)) break;
        if (!below_stop(names, cons_wins)) break;
        if (++bets % kBetsBetweenSignalChecks == 0) capi::check_signals();

        capi::Owned result = spin_wheel(names);
        Number after_stake{};
        if (!Arithmetic::subtract(balance, bet_amount, after_stake)) {
            return hand_over(Stage::after_spin, balance, balance_is_int, std::move(result), false);
        }
        const bool after_stake_is_int = balance_is_int && bet_is_int;
        const bool win = is_win(result);  // may run the result's own comparisons
        result.reset();
        if (!names.round_is_builtin()) return hand_over(Stage::settle, after_stake, after_stake_is_int, {}, win);
        if (win) {
            Number winnings{}, paid{}, rounded_balance{}, next_stake{};
            if (!Arithmetic::add(bet_amount, bet_amount, winnings) ||
                !Arithmetic::add(after_stake, winnings, paid) ||
                !Arithmetic::round(paid, after_stake_is_int, rounded_balance) ||
                !Arithmetic::round(winnings, bet_is_int, next_stake)) {
                return hand_over(Stage::settle, after_stake, after_stake_is_int, {}, win);
            }
            cons_wins += 1;
            balance = rounded_balance;
            bet_amount = next_stake;
        } else {
            cons_wins = 0;
            balance = after_stake;
            bet_amount = native.base_stake;
        }
        balance_is_int = after_stake_is_int;
    }
    return balance >= native.goal_balance;
}

}  // namespace

SessionPlan::SessionPlan(const SessionAmounts& amounts) noexcept {
    const auto planned = plan_amounts(amounts);
    if (!planned) return;
    ints_ = as_ints(*planned);
    if (!ints_) doubles_ = as_doubles(*planned);
}

bool play_session(WatchedNames& names, const SessionAmounts& amounts, const SessionPlan& plan) {
    if (!names.round_is_builtin()) return play_with_objects(names, amounts);
    if (plan.ints()) return play_native<IntArithmetic>(names, amounts, *plan.ints());
    if (plan.doubles()) return play_native<DoubleArithmetic>(names, amounts, *plan.doubles());
    return play_with_objects(names, amounts);
}

}  // namespace ascendra::analysis
