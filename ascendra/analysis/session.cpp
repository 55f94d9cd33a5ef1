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

// The mask that picks a bet's outcome (all ones for a win), for a wheel
// that no predictor guesses. On int64 it is opaque: otherwise the compiler
// branches on the outcome again. On doubles the compiler keeps the masks
// without that, and an opaque one made float sessions slower (measured).
template <typename Number>
[[nodiscard]] std::uint64_t outcome_mask(bool win) noexcept {
    if constexpr (std::is_same_v<Number, std::int64_t>) return opaque_mask(win);
    return std::uint64_t{0} - static_cast<std::uint64_t>(win);
}

// Where a run of native spins hands the session back to the general loop.
enum class Handback : unsigned char {
    ended,       // the loop test was false: the session is over
    loop_test,   // before the loop test, which the general loop takes
    after_call,  // after the wheel's call and the release of the result before it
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
                if (Numbers::add(amounts_.loss_floor, bet_, threshold)) return Numbers::at_least(balance_, threshold);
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
                if (Numbers::subtract(balance_, bet_, balance)) {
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
                const bool fits = Numbers::add(bet_, bet_, twice) &&  // a + a is exactly 2 * a
                                  Numbers::add(balance_, twice, balance) && Numbers::round_balance(balance, balance) &&
                                  Numbers::round_doubled_stake(twice, bet);
                if (fits || !win) {
                    const std::uint64_t mask = outcome_mask<Number>(win);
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
    [[nodiscard]] Handback spin_native(capi::Owned& result) {
        if constexpr (kNative) {
            WatchedNames::KeptSpin kept{};
            if (!native_ || !names_.kept_spin(kept)) return Handback::loop_test;
            const Number floor = amounts_.loss_floor, base_stake = amounts_.base_stake;
            Number balance = balance_, bet = bet_;
            std::int64_t cons_wins = cons_wins_;
            std::uint32_t ticks_left = kept.ticks_left;
            capi::Owned held = std::move(result);  // a local, so that it can stay in a register
            Handback handback = Handback::loop_test;
            for (;;) {
                Number threshold{};
                if (!Numbers::add(floor, bet, threshold)) [[unlikely]]
                    break;
                if (!Numbers::at_least(balance, threshold) || cons_wins >= kept.stop) {
                    handback = Handback::ended;
                    break;
                }
                if (ticks_left == 0 || !Py_IS_TYPE(kept.quotalis, &PyModule_Type)) [[unlikely]]
                    break;
                --ticks_left;
                held = capi::call(capi::Borrowed(kept.wheel));
                handback = Handback::after_call;
                if (g_changes != kept.seen) [[unlikely]]
                    break;
                PyObject* value = held.get();
                if (!PyLong_CheckExact(value)) [[unlikely]]
                    break;
                const bool winning = is_winning_int(value);
                Number staked{}, twice{}, won{}, doubled{};
                const bool fits = Numbers::subtract(balance, bet, staked) && Numbers::add(bet, bet, twice) &&
                                  Numbers::add(staked, twice, won) && Numbers::round_balance(won, won) &&
                                  Numbers::round_doubled_stake(twice, doubled);
                if (!fits) [[unlikely]] {
                    // Left to the general steps, unless the stake fits and the outcome is a loss.
                    if (winning || !Numbers::subtract(balance, bet, staked)) break;
                }
                const std::uint64_t win = outcome_mask<Number>(winning);
                cons_wins = static_cast<std::int64_t>(static_cast<std::uint64_t>(cons_wins + 1) & win);
                balance = choose(win, won, staked);
                bet = choose(win, doubled, base_stake);
                handback = Handback::loop_test;
            }
            balance_ = balance;
            bet_ = bet;
            cons_wins_ = cons_wins;
            names_.add_ticks(kept.ticks_left - ticks_left);
            result = std::move(held);
            return handback;
        } else {
            static_cast<void>(result);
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

template <typename Numbers>
bool play(WatchedNames& names, const SessionAmounts& objects, const NativeAmounts<typename Numbers::Number>& amounts) {
    Session<Numbers> s(names, objects, amounts);  // one letter, so that the steps read as the algorithm's lines
    // The last result, released when the next one comes, as a local of the session would be.
    capi::Owned result;
    for (;;) {
        const Handback handback = s.spin_native(result);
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
        Numbers::add(amounts.loss_floor, amounts.base_stake, first_threshold)) {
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
    for (int session = 0; session < sessions; ++session) {
        names.tick();  // Ctrl-C stops a long run; the count so far is dropped
        names.sync();  // the last session's calls and releases
        const bool yes = names.simulator_is(simulators.own) ? analysis::play<Numbers>(names, objects, amounts)
                                                            : simulators.other(names, objects);
        reached += yes ? 1 : 0;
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
    switch (kind_) {
        case Kind::ints: return analysis::play<Int64Numbers>(names, objects_, ints_);
        case Kind::floats: return analysis::play<FloatNumbers>(names, objects_, doubles_);
        case Kind::int_stakes: return analysis::play<IntStakeNumbers>(names, objects_, doubles_);
        case Kind::int_balance: return analysis::play<IntBalanceNumbers>(names, objects_, doubles_);
        case Kind::objects: break;
    }
    return analysis::play<ObjectNumbers>(names, objects_, ints_);
}

}  // namespace ascendra::analysis
