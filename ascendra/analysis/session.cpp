#include "ascendra/analysis/session.hpp"

#include "ascendra/module_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace ascendra::analysis {
namespace {

// Kept out of the native loop, so that its code stays small: the paths that
// work on Python objects.
#if defined(_MSC_VER)
#define ASCENDRA_OUT_OF_LINE __declspec(noinline)
#else
#define ASCENDRA_OUT_OF_LINE [[gnu::noinline]]
#endif

// `1 <= result <= 18` by the result's own comparisons, which may run any code.
ASCENDRA_OUT_OF_LINE bool is_win_by_comparison(WatchedNames& names, capi::Borrowed result) {
    bool win = false;
    {
        capi::Owned one = capi::integer(1);
        if (capi::compare(one, result, Py_LE)) {
            capi::Owned eighteen = capi::integer(18);
            win = capi::compare(result, eighteen, Py_LE);
        }
    }
    names.sync();
    return win;
}

// `1 <= result <= 18` for an exact int, which no code runs for.
inline bool is_winning_int(PyObject* value) noexcept {
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (!PyUnstable_Long_IsCompact(number)) return false;  // beyond 2^30: far from 1 to 18
    const Py_ssize_t spin = PyUnstable_Long_CompactValue(number);
    return static_cast<std::size_t>(spin - 1) < 18;  // 1 <= spin <= 18, one comparison
}

// `1 <= result <= 18`: a win for the low half of the wheel.
inline bool is_win(WatchedNames& names, capi::Borrowed result) {
    PyObject* value = result.get();
    if (!PyLong_CheckExact(value)) return is_win_by_comparison(names, result);
    return is_winning_int(value);
}

// Where a run of native spins hands the session back to the general loop.
enum class Handback : unsigned char {
    ended,       // the loop test was false: the session is over
    loop_test,   // before the loop test, which the general loop takes
    after_call,  // after the wheel's call and the release of the result before it
};

// The sessions that follow the one being played in a run of them: `left`
// still to start, each this module's own while the global Ascendra_Simulator
// is `own`, and the tally of those that a run of native spins played to
// their end (the one it ends on is not among them).
struct NextSessions {
    FastcallFunction own = nullptr;
    int left = 0;
    struct {
        int played = 0;
        long long reached = 0;
    } finished;
};

// The arithmetic of Python objects alone: Python's own operations.
struct ObjectNumbers {
    using Number = std::int64_t;  // unused: no value lives on it
};

// One session's amounts and arithmetic: `balance` and `bet_amount` on
// `Numbers` while every value fits them and `round` is the built-in, then on
// Python objects for the rest of the session. Leaving the native numbers is
// one step (promote) that any step of the session may take before it changes
// anything: the step then runs again on the objects, each converted exactly.
// A native step runs no Python code, so that what a look-up answered at its
// start holds to its end, and running it again on the objects repeats
// nothing that could be seen. The objects exist only once a session has left
// its numbers.
template <typename Numbers>
class Session {
public:
    using Number = typename Numbers::Number;
    static constexpr bool kNative = !std::is_same_v<Numbers, ObjectNumbers>;

    // cons_wins = 0; balance = initial_balance; bet_amount = round(base_unit, 2)
    Session(WatchedNames& names, const SessionAmounts& objects, const NativeAmounts<Number>& amounts)
        : names_(names), objects_(objects), amounts_(amounts) {
        if constexpr (kNative) {
            if (names_.round_is_builtin()) {
                balance_ = amounts_.initial_balance;
                bet_ = amounts_.base_stake;
                return;
            }
        }
        start_on_objects();
    }

    // balance >= (initial_balance - max_loss) + bet_amount. Before the first
    // bet the sum is the one the plan found to fit, so that a session never
    // leaves its numbers with the initial balance still unchanged.
    [[nodiscard]] bool affordable() {
        if constexpr (kNative) {
            if (native_) {
                Number threshold{};
                if (Numbers::threshold(amounts_.loss_floor, bet_, threshold)) {
                    return Numbers::at_least(balance_, threshold);
                }
                promote();
            }
        }
        return affordable_on_objects();
    }

    // balance = balance - bet_amount
    void stake() {
        if constexpr (kNative) {
            if (native_) {
                Number balance{};
                if (Numbers::take_stake(balance_, bet_, balance)) {
                    balance_ = balance;
                    return;
                }
                promote();
            }
        }
        stake_on_objects();
    }

    // The bet's outcome, after its stake:
    //   win:  cons_wins += 1; balance = round(balance + 2 * bet_amount, 2);
    //         bet_amount = round(2 * bet_amount, 2)
    //   loss: cons_wins = 0; bet_amount = round(base_unit, 2)
    // On the numbers, `round` is found once (nothing runs between the look-ups
    // of a step), and both outcomes are worked out and one is chosen without a
    // branch: the wheel's result is a coin toss that no predictor guesses.
    void settle(bool win) {
        if constexpr (kNative) {
            if (native_ && names_.round_is_builtin()) {
                Number twice{}, balance{}, bet{};
                const bool fits = Numbers::double_stake(bet_, twice) &&  // a + a is exactly 2 * a
                                  Numbers::pay_out(balance_, twice, balance) &&
                                  Numbers::round_balance(balance, balance) && Numbers::round_doubled_stake(twice, bet);
                if (fits || !win) {
                    const std::uint64_t mask = opaque_mask(win);
                    cons_wins_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(cons_wins_ + 1) & mask);
                    balance_ = choose(mask, balance, balance_);
                    bet_ = choose(mask, bet, amounts_.base_stake);
                    return;
                }
            }
            if (native_) promote();
        }
        if (win) {
            cons_wins_ += 1;
            win_on_objects();
        } else {
            cons_wins_ = 0;
            loss_on_objects();
        }
    }

    [[nodiscard]] std::int64_t cons_wins() const noexcept { return cons_wins_; }

    // Whole bets on the numbers, for as long as the kept answers hold: the
    // loop test, the wheel's call and the outcome, each as the steps above
    // take it (the same look-ups, the same arithmetic), with the session's
    // values in locals. What cannot go on here is handed back at the point
    // where the general loop takes it up again; a step handed back has
    // changed nothing, so the general loop takes it from its start.
    //
    // A session that ends here is followed by the next one of `next`, as a
    // run of sessions starts it (its tick; the simulator, the sync and `round`
    // the kept answers), while that one too would be this module's own: the
    // session then starts over, and `next` counts the one that ended.
    [[nodiscard]] Handback spin_native(capi::Owned& result, NextSessions& next) {
        if constexpr (kNative) {
            WatchedNames::KeptSpin kept{};
            if (!native_ || !names_.kept_spin(kept)) return Handback::loop_test;
            // Results are exact ints here, whose release runs no code: each goes as soon as it is
            // read. A result of another kind goes when the next one comes, so its spin is the
            // general loop's.
            if (result && !PyLong_CheckExact(result.get())) return Handback::loop_test;
            result = capi::Owned();
            const bool own_next = next.left > 0 && names_.kept_simulator_is(next.own);
            const Number floor = amounts_.loss_floor, base_stake = amounts_.base_stake;
            Number balance = balance_, bet = bet_;
            std::int64_t cons_wins = cons_wins_;
            std::uint32_t ticks_left = kept.ticks_left;
            Handback handback = Handback::loop_test;
            for (;;) {
                // Every test before the call in one branch, which goes the same way until the
                // session ends; what it caught is sorted out after.
                Number threshold{};
                const bool threshold_fits = Numbers::threshold(floor, bet, threshold);
                const bool ends = !Numbers::at_least(balance, threshold) || cons_wins >= kept.stop;
                if (ends | !threshold_fits | (ticks_left == 0) | !Py_IS_TYPE(kept.quotalis, &PyModule_Type))
                    [[unlikely]] {
                    if (!threshold_fits || !ends) break;  // the loop test is the general loop's
                    // The session is over; the next one starts here unless the general loop must start it.
                    if (!own_next || next.left == 0 || ticks_left == 0) {
                        handback = Handback::ended;
                        break;
                    }
                    --ticks_left;  // the run's tick before a session
                    --next.left;
                    ++next.finished.played;
                    next.finished.reached += Numbers::at_least(balance, amounts_.target) ? 1 : 0;
                    balance = amounts_.initial_balance;
                    bet = base_stake;
                    cons_wins = 0;
                    continue;
                }
                --ticks_left;
                capi::Owned spun =
                    capi::call_without_arguments(capi::Borrowed(kept.wheel), capi::Borrowed(kept.no_arguments));
                // Both outcomes are worked out before the result is looked at, so that one branch
                // takes every test after the call: a change seen, a result that is not an exact
                // int, an outcome off the numbers. What it catches is the general loop's, which
                // goes on with the numbers where it can.
                const Outcomes<Number> next_bet = Numbers::outcomes(balance, bet);
                if ((g_changes != kept.seen) | !PyLong_CheckExact(spun.get()) | !next_bet.fits) [[unlikely]] {
                    result = std::move(spun);
                    handback = Handback::after_call;
                    break;
                }
                const bool winning = is_winning_int(spun.get());
                spun = capi::Owned();
                const std::uint64_t win = opaque_mask(winning);
                cons_wins = static_cast<std::int64_t>(static_cast<std::uint64_t>(cons_wins + 1) & win);
                balance = choose(win, next_bet.won_balance, next_bet.lost_balance);
                bet = choose(win, next_bet.won_stake, base_stake);
            }
            balance_ = balance;
            bet_ = bet;
            cons_wins_ = cons_wins;
            names_.add_ticks(kept.ticks_left - ticks_left);
            return handback;
        } else {
            static_cast<void>(result);
            static_cast<void>(next);
            return Handback::loop_test;
        }
    }

    // balance >= initial_balance + goal
    [[nodiscard]] bool reached_goal() {
        if constexpr (kNative) {
            if (native_) return Numbers::at_least(balance_, amounts_.target);
        }
        return reached_goal_on_objects();
    }

private:
    // After a bet: the rest of the session runs on Python objects.
    ASCENDRA_OUT_OF_LINE void promote() {
        if constexpr (kNative) {
            balance_object_ = Numbers::balance_object(balance_);
            bet_object_ = Numbers::stake_object(bet_);
            native_ = false;
        }
    }

    // The steps on objects, each as Python runs it: any operation may run
    // Python code, so the look-ups are synced before every read.
    ASCENDRA_OUT_OF_LINE void start_on_objects() {
        native_ = false;
        balance_object_ = capi::Owned::incref(objects_.initial_balance);
        capi::Owned round = names_.round();
        bet_object_ = capi::call(round, objects_.base_unit, two());
    }

    ASCENDRA_OUT_OF_LINE bool affordable_on_objects() {
        bool affordable = false;
        {
            capi::Owned floor = capi::subtract(objects_.initial_balance, objects_.max_loss);
            capi::Owned threshold = capi::add(floor, bet_object_);
            affordable = capi::compare(balance_object_, threshold, Py_GE);
        }
        names_.sync();
        return affordable;
    }

    ASCENDRA_OUT_OF_LINE void stake_on_objects() {
        balance_object_ = capi::subtract(balance_object_, bet_object_);
        names_.sync();
    }

    ASCENDRA_OUT_OF_LINE void win_on_objects() {
        {
            capi::Owned twice = capi::multiply(two(), bet_object_);
            balance_object_ = capi::add(balance_object_, twice);
        }
        names_.sync();
        {
            capi::Owned round = names_.round();
            balance_object_ = capi::call(round, balance_object_, two());
        }
        names_.sync();
        {
            capi::Owned round = names_.round();  // looked up before its argument is worked out
            capi::Owned twice = capi::multiply(two(), bet_object_);
            bet_object_ = capi::call(round, twice, two());
        }
        names_.sync();
    }

    ASCENDRA_OUT_OF_LINE void loss_on_objects() {
        {
            capi::Owned round = names_.round();
            bet_object_ = capi::call(round, objects_.base_unit, two());
        }
        names_.sync();
    }

    ASCENDRA_OUT_OF_LINE bool reached_goal_on_objects() {
        capi::Owned target = capi::add(objects_.initial_balance, objects_.goal);
        return capi::compare(balance_object_, target, Py_GE);
    }

    // The int 2, made when the session first works on objects.
    [[nodiscard]] capi::Borrowed two() {
        if (!two_) two_ = capi::integer(2);
        return two_;
    }

    WatchedNames& names_;
    const SessionAmounts& objects_;
    const NativeAmounts<Number>& amounts_;
    std::int64_t cons_wins_ = 0;
    Number balance_{}, bet_{};  // while native_
    bool native_ = kNative;
    capi::Owned balance_object_, bet_object_, two_;  // once the session has left its numbers
};

// One session, and after it those of `next` that the native spins play back
// to back: whether the last one played reached the goal.
template <typename Numbers>
bool play(WatchedNames& names, const SessionAmounts& objects, const NativeAmounts<typename Numbers::Number>& amounts,
          NextSessions& next) {
    Session<Numbers> s(names, objects, amounts);  // one letter, so that the steps read as the algorithm's lines
    // The last result, released when the next one comes, as a local of the session would be.
    capi::Owned result;
    for (;;) {
        const Handback handback = s.spin_native(result, next);
        if (handback == Handback::ended) break;
        if (handback == Handback::loop_test) {
            if (!s.affordable() || !names.below_stop(s.cons_wins())) break;
            names.tick();
            names.spin_wheel(result);
        }
        names.sync();  // the wheel, and the release of the result before it, may have changed any name
        s.stake();
        s.settle(is_win(names, result));
    }
    return s.reached_goal();
}

// The native amounts, when every value that a session starts from fits the
// numbers: the amounts, the base stake, the loss floor, the target and the
// first loop test's sum.
template <typename Numbers>
std::optional<NativeAmounts<typename Numbers::Number>> native_amounts(typename Numbers::Number base_unit,
                                                                      typename Numbers::Number initial_balance,
                                                                      typename Numbers::Number goal,
                                                                      typename Numbers::Number max_loss) {
    NativeAmounts<typename Numbers::Number> amounts;
    amounts.initial_balance = initial_balance;
    typename Numbers::Number first_threshold{};
    if (Numbers::round_stake(base_unit, amounts.base_stake) &&
        Numbers::subtract(initial_balance, max_loss, amounts.loss_floor) &&
        Numbers::add(initial_balance, goal, amounts.target) &&
        Numbers::threshold(amounts.loss_floor, amounts.base_stake, first_threshold)) {
        return amounts;
    }
    return std::nullopt;
}

}  // namespace

SessionPlan::SessionPlan(const SessionAmounts& amounts) : objects_(amounts) {
    const auto base_unit = Int64Numbers::of(amounts.base_unit),
               initial_balance = Int64Numbers::of(amounts.initial_balance);
    const auto goal = Int64Numbers::of(amounts.goal), max_loss = Int64Numbers::of(amounts.max_loss);
    if (base_unit && initial_balance && goal && max_loss) {
        if (const auto ints = native_amounts<Int64Numbers>(*base_unit, *initial_balance, *goal, *max_loss)) {
            ints_ = *ints;
            kind_ = Kind::ints;
            return;
        }
    }
    const auto base = double_amount(amounts.base_unit), initial = double_amount(amounts.initial_balance);
    const auto target = double_amount(amounts.goal), loss = double_amount(amounts.max_loss);
    if (!base || !initial || !target || !loss) return;
    std::optional<NativeAmounts<double>> doubles;
    if (!base->is_int) {
        doubles = native_amounts<FloatNumbers>(base->value, initial->value, target->value, loss->value);
        kind_ = Kind::floats;
    } else if (!initial->is_int) {
        doubles = native_amounts<IntStakeNumbers>(base->value, initial->value, target->value, loss->value);
        kind_ = Kind::int_stakes;
    } else {
        doubles = native_amounts<IntBalanceNumbers>(base->value, initial->value, target->value, loss->value);
        kind_ = Kind::int_balance;
    }
    if (doubles) {
        doubles_ = *doubles;
    } else {
        kind_ = Kind::objects;
    }
}

template <typename Numbers>
long long count_successes(WatchedNames& names, int sessions, const SessionAmounts& objects,
                          const NativeAmounts<typename Numbers::Number>& amounts,
                          const SessionPlan::Simulators& simulators) {
    long long reached = 0;
    for (int session = 0; session < sessions;) {
        names.tick();  // Ctrl-C stops a long run; the count so far is dropped
        names.sync();  // the last session's calls and releases
        if (names.simulator_is(simulators.own)) {
            NextSessions next{simulators.own, sessions - session - 1, {}};
            const bool last = analysis::play<Numbers>(names, objects, amounts, next);
            reached += next.finished.reached + (last ? 1 : 0);
            session += next.finished.played + 1;
        } else {
            reached += simulators.other(names, objects) ? 1 : 0;
            ++session;
        }
    }
    return reached;
}

long long SessionPlan::successes(WatchedNames& names, int sessions, const Simulators& simulators) const {
    switch (kind_) {
        case Kind::ints: return count_successes<Int64Numbers>(names, sessions, objects_, ints_, simulators);
        case Kind::floats: return count_successes<FloatNumbers>(names, sessions, objects_, doubles_, simulators);
        case Kind::int_stakes: return count_successes<IntStakeNumbers>(names, sessions, objects_, doubles_, simulators);
        case Kind::int_balance:
            return count_successes<IntBalanceNumbers>(names, sessions, objects_, doubles_, simulators);
        case Kind::objects: break;
    }
    return count_successes<ObjectNumbers>(names, sessions, objects_, ints_, simulators);
}

bool SessionPlan::play(WatchedNames& names) const {
    NextSessions none;
    switch (kind_) {
        case Kind::ints: return analysis::play<Int64Numbers>(names, objects_, ints_, none);
        case Kind::floats: return analysis::play<FloatNumbers>(names, objects_, doubles_, none);
        case Kind::int_stakes: return analysis::play<IntStakeNumbers>(names, objects_, doubles_, none);
        case Kind::int_balance: return analysis::play<IntBalanceNumbers>(names, objects_, doubles_, none);
        case Kind::objects: break;
    }
    return analysis::play<ObjectNumbers>(names, objects_, ints_, none);
}

}  // namespace ascendra::analysis
