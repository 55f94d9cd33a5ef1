#include "ascendra/bet_kinds.hpp"
#include "ascendra/form_data.hpp"
#include "ascendra/live/live_state.hpp"

#include <utility>

namespace ascendra::live {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr double kStartHoldSeconds = 7.0;

// `number` when the caller gave the option and count; otherwise (number == 0)
// the pair from the form-data file, the count made an int.
Owned option_and_count(const Module& module, Borrowed number) {
    Owned zero = capi::integer(0);
    if (!capi::equals(number, zero)) return Owned::incref(number);

    Owned data = form_data::read_sequence(module);
    Owned option = form_data::processed_item(module, data, 0);
    Owned count = form_data::stop_wins_count(module, data);
    Owned pair = capi::new_list();
    capi::append(pair, option);
    capi::append(pair, count);
    return pair;
}

// While the host says play must not start yet: mute the table and give the
// spoken notice, each once, then keep asking without a pause of our own.
void hold_while_light(const Host& host, const SessionArguments& arguments, Borrowed option) {
    bool mute_called = false;
    bool message_told = false;
    while (host.ask(Name::is_light, arguments.casino, arguments.table, option)) {
        if (!mute_called) {
            capi::discard(host.rotavia(Name::mute, arguments.casino, arguments.table));
            mute_called = true;
        }
        if (!message_told) {
            capi::discard(host.rotavia(Name::speak_message));
            host.sleep(kStartHoldSeconds);
            capi::discard(host.rotavia(Name::speak_message));
            message_told = true;
        }
        capi::check_signals();
    }
}

void open_window(const Host& host, LiveState& state) {
    state.window.emplace(host, state.initial_balance);
    Owned spins = capi::new_list();
    Owned zero = capi::integer(0);
    capi::append(spins, zero);
    Owned balances = capi::new_list();
    capi::append(balances, state.initial_balance);
    state.window->show(spins, balances, zero);
}

}  // namespace

LiveState set_up(const Host& host, const SessionArguments& arguments) {
    const Module& module = host.module();
    LiveState state;
    state.start = host.now();

    Owned number = option_and_count(module, arguments.number);
    Owned option = capi::item(number, 0);
    state.stop = capi::item(number, 1);

    state.function_map = bet_kinds::function_map(module);
    state.result_map = bet_kinds::result_map();
    state.option = bet_kinds::resolve_option(option);

    Owned max_bets = host.rotavia(Name::max_bets, arguments.casino, arguments.table);
    state.max_color = capi::item(max_bets, 6);

    auto [width, height] = host.screen_size();
    state.screen_width = std::move(width);
    state.screen_height = std::move(height);

    state.func = bet_kinds::click_operation(state.function_map, state.option);

    state.initial_balance = round_cents(module, arguments.initial_balance);
    state.goal = round_cents(module, arguments.goal);
    state.max_loss = round_cents(module, arguments.max_loss);
    state.balance = Owned::incref(state.initial_balance);
    state.bet_amount = round_cents(module, arguments.base_unit);

    state.spins = capi::new_list();
    state.balances = capi::new_list();
    state.unit_counts_dict = host.rotavia(Name::find_best_combination, arguments.casino, arguments.table,
                                          arguments.currency, arguments.base_unit, arguments.version);

    hold_while_light(host, arguments, state.option);

    // Read once: the window exists for the whole session or not at all.
    if (capi::truth(arguments.live_stats)) open_window(host, state);
    return state;
}

}  // namespace ascendra::live
