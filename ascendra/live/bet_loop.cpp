// The bet loop. Amounts are the host's own numbers, int or float, and every
// operation on them is the one Python would perform, so ints stay ints and
// floats round as Python rounds them.
#include "ascendra/bet_kinds.hpp"
#include "ascendra/live/live_state.hpp"

namespace ascendra::live {
namespace {

using capi::Borrowed;
using capi::Owned;

constexpr double kBetweenCentreClicksSeconds = 0.01;
constexpr double kAfterRepeatOrDoubleSeconds = 0.5;

// The three tests, in this order, before every pass. The balance they see
// already has a placed stake taken off, even one whose result is not read yet.
bool keeps_going(const LiveState& state) {
    Owned floor = capi::subtract(state.initial_balance, state.max_loss);
    Owned needed = capi::add(floor, state.bet_amount);
    if (!capi::compare(state.balance, needed, Py_GE)) return false;
    Owned cons_wins = capi::integer(state.cons_wins);
    if (!capi::compare(cons_wins, state.stop, Py_LT)) return false;
    return capi::compare(state.bet_amount, state.max_color, Py_LE);
}

// range(count) of a chip count: anything with __index__, as range takes it.
Py_ssize_t chip_clicks(Borrowed count) {
    Owned index = capi::check(PyNumber_Index(count.get()));
    const Py_ssize_t clicks = PyLong_AsSsize_t(index.get());
    if (clicks == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    return clicks;
}

// One base unit: for each chip value, in the mapping's own order, select the
// chip and click the bet once per chip. A host that changes the mapping while
// we iterate gets Python's own RuntimeError from the items view.
void place_base_unit(const Host& host, const SessionArguments& arguments, const LiveState& state) {
    const Module& module = host.module();
    Owned items = capi::call_method(state.unit_counts_dict, module.name(Name::items));
    Owned iterator = capi::check(PyObject_GetIter(items.get()));
    while (true) {
        PyObject* next = PyIter_Next(iterator.get());
        if (next == nullptr) {
            if (PyErr_Occurred() != nullptr) capi::throw_pending();
            break;
        }
        Owned entry = Owned::steal(next);
        auto [chip, count] = capi::unpack<2>(entry);
        capi::discard(host.rotavia(Name::click_at_base_unit, arguments.casino, arguments.table, arguments.currency,
                                   chip, state.balance, state.initial_balance, arguments.version));
        const Py_ssize_t clicks = chip_clicks(count);
        for (Py_ssize_t click = 0; click < clicks; ++click) {
            capi::discard(capi::call(state.func, arguments.casino, arguments.table));
        }
    }
}

// Twice the previous spin's stake: the table's repeat, then its double.
void repeat_and_double(const Host& host, const SessionArguments& arguments, const LiveState& state) {
    capi::discard(host.rotavia(Name::click_at_repeat, arguments.casino, arguments.table, state.initial_balance,
                               arguments.version));
    host.sleep(kAfterRepeatOrDoubleSeconds);
    capi::discard(host.rotavia(Name::click_at_double, arguments.casino, arguments.table, state.initial_balance,
                               arguments.version));
    host.sleep(kAfterRepeatOrDoubleSeconds);
}

void place_stake(const Host& host, const SessionArguments& arguments, LiveState& state) {
    const Module& module = host.module();
    add_curve_point(host, state, ShownStake::next_bet);

    // Two clicks at the centre of the screen bring the table's window to the front.
    Owned two = capi::integer(2);
    Owned x = capi::true_divide(state.screen_width, two);
    Owned y = capi::true_divide(state.screen_height, two);
    capi::discard(host.rotavia(Name::click_at, x, y));
    host.sleep(kBetweenCentreClicksSeconds);
    capi::discard(host.rotavia(Name::click_at, x, y));

    if (state.cons_wins == 0) {
        place_base_unit(host, arguments, state);
    } else {
        repeat_and_double(host, arguments, state);
    }

    Owned left = capi::subtract(state.balance, state.bet_amount);
    state.balance = round_cents(module, left);
}

void book_result(const Host& host, const SessionArguments& arguments, LiveState& state) {
    const Module& module = host.module();
    state.spin += 1;
    Owned attempt = capi::integer(1);
    Owned result = host.rotavia(Name::result_check, arguments.casino, arguments.table, attempt);

    Owned numbers = bet_kinds::winning_numbers(state.result_map, state.option);
    if (bet_kinds::wins(numbers, result)) {
        state.cons_wins += 1;
        Owned two = capi::integer(2);
        Owned returned = capi::multiply(state.bet_amount, two);
        Owned booked = capi::add(state.balance, returned);
        state.balance = round_cents(module, booked);
        state.bet_amount = round_cents(module, returned);
        return;
    }

    Owned la_partage_tables = host.rotavia(Name::la_partage_tables);
    const bool at_la_partage_table =
        capi::check_status(PySequence_Contains(la_partage_tables.get(), arguments.table.get())) != 0;
    Owned zero = capi::integer(0);
    state.cons_wins = 0;
    if (at_la_partage_table && capi::equals(result, zero)) {
        // Half the stake comes back (true division: an int stake gives a
        // float half); the sum itself is not rounded again.
        Owned two = capi::integer(2);
        Owned half_stake = capi::true_divide(state.bet_amount, two);
        Owned returned = round_cents(module, half_stake);
        state.balance = capi::add(state.balance, returned);
    }
    state.bet_amount = round_cents(module, arguments.base_unit);
}

}  // namespace

void play(const Host& host, const SessionArguments& arguments, LiveState& state) {
    while (keeps_going(state)) {
        // The host's answers set the pace; nothing here pauses between passes.
        if (host.ask(Name::can_I_bet, arguments.casino, arguments.table, state.option)) {
            place_stake(host, arguments, state);
        }
        if (host.ask(Name::bet_time_closed, arguments.casino, arguments.table, state.option) &&
            host.ask(Name::can_I_bet, arguments.casino, arguments.table, state.option)) {
            book_result(host, arguments, state);
        }
        capi::check_signals();
    }
}

}  // namespace ascendra::live
