/*
 * Closes a session by turning its final state into an outcome word, the elapsed time and today's
 * date, which go to Rotavia in a record and, except for the date, into the e-mail. The steps run
 * strictly in order, and an exception in one skips those after it, so a failed save also means no
 * mail.
 */
#include "ascendra/live/live_state.hpp"
#include "ascendra/report/settings.hpp"

#include <initializer_list>

namespace ascendra::live {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr const char* kStrategyName = "Ascendra";
constexpr const char* kDateFormat = "%d/%m/%Y";

// Tested in this order: a stake that outgrew the table while the balance
// minus that stake is below the floor counts as lost, not as the table limit.
const char* outcome_word(const LiveState& state) {
    Owned cons_wins = capi::integer(state.cons_wins);
    if (capi::compare(cons_wins, state.stop, Py_GE)) return "Won";
    Owned after_stake = capi::subtract(state.balance, state.bet_amount);
    Owned floor = capi::subtract(state.initial_balance, state.max_loss);
    // Start 100 and max loss 50 give a floor of 50. Balance 70 with stake 40 leaves 30, so "Lost";
    // balance 100 with stake 60 leaves 40, but nothing is lost yet, so it falls through to "Tied".
    if (capi::compare(after_stake, floor, Py_LT) && capi::compare(state.balance, state.initial_balance, Py_NE)) {
        return "Lost";
    }
    if (capi::equals(state.balance, state.initial_balance)) return "Tied";
    // Wins fall short of the stop and the stake still fits above the floor, which leaves a stake
    // above max_color as the loop's reason to end.
    return "Table Limit";
}

// format_time of the whole seconds since the start, the fraction dropped.
Owned session_length(const Host& host, const LiveState& state) {
    Owned end = host.now();
    Owned elapsed = capi::subtract(end, state.start);
    Owned int_type = host.module().global(Name::int_);
    Owned seconds = capi::call(int_type, elapsed);
    return host.rotavia(Name::format_time, seconds);
}

// datetime.now().strftime("%d/%m/%Y"): today's local date.
Owned today(const Module& module) {
    Owned now = module.global_attribute(Name::datetime, Name::now);
    Owned current_date = capi::call(now);
    Owned format = capi::text(kDateFormat);
    return capi::call_method(current_date, module.name(Name::strftime), format);
}

// The nine values carry no labels, so their order is the record's only structure.
Owned session_record(const SessionArguments& arguments, const LiveState& state, Borrowed formatted_date,
                     Borrowed strategy, Borrowed outcome, Borrowed total_time) {
    Owned record = capi::new_list();
    for (Borrowed item :
         {formatted_date, arguments.casino, strategy, arguments.base_unit, Borrowed(state.initial_balance),
          Borrowed(state.goal), Borrowed(state.balance), outcome, total_time}) {
        capi::append(record, item);
    }
    return record;
}

}  // namespace

void close(const Host& host, const SessionArguments& arguments, LiveState& state) {
    const Module& module = host.module();
    // Comes before the saves so that both lists include the closing point. After 3 results spin is
    // 4, and the point records 3.
    add_curve_point(host, state, ShownStake::zero);

    Owned outcome = capi::text(outcome_word(state));
    Owned total_time = session_length(host, state);
    Owned formatted_date = today(module);

    capi::discard(host.rotavia(Name::save_balance, state.spins));
    capi::discard(host.rotavia(Name::save_balance, state.balances));
    Owned strategy = capi::text(kStrategyName);
    Owned record = session_record(arguments, state, formatted_date, strategy, outcome, total_time);
    capi::discard(host.rotavia(Name::save_data, record));

    Owned send_email = module.global(Name::send_email);
    Owned sender = report::support_address(module);
    // Only from_addr goes by keyword; the rest are positional and must keep send_email's parameter
    // order.
    capi::discard(capi::call_with_keyword(send_email, module.name(Name::from_addr), sender, arguments.casino,
                                          arguments.table, arguments.to_addr, outcome, arguments.currency,
                                          arguments.base_unit, state.initial_balance, state.balance, state.goal,
                                          total_time, strategy));

    // Last, so the saves and the mail are done before the window's loop takes over.
    if (state.window) state.window->run();
}

}  // namespace ascendra::live
