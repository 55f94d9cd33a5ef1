#include "ascendra/analysis/session.hpp"

#include "ascendra/module_state.hpp"

#include <cstdint>
#include <tuple>
#include <type_traits>

namespace ascendra::analysis {
namespace {

// Kept out of the native loop, so that its code stays small: the paths that
// work on Python objects.
#if defined(_MSC_VER)
#define ASCENDRA_OUT_OF_LINE __declspec(noinline)
#else
#define ASCENDRA_OUT_OF_LINE [[gnu::noinline]]
#endif

// How often a session lets pending signals run, in bets.
constexpr std::uint32_t kBetsBetweenSignalChecks = 1024;

// -- the steps that touch Python objects whatever the numbers ----------------------

// `cons_wins < stop` for a `stop` that is not a small int.
ASCENDRA_OUT_OF_LINE bool below_stop_otherwise(capi::Borrowed stop, std::int64_t cons_wins) {
    PyObject* value = stop.get();
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long limit = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (limit == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
        if (overflow != 0) return overflow > 0;
        return cons_wins < limit;
    }
    if (PyFloat_CheckExact(value)) {
        // A count of bets is far below 2^53, so it converts exactly and the
        // comparison is the exact one Python makes (false against NaN).
        return static_cast<double>(cons_wins) < PyFloat_AS_DOUBLE(value);
    }
    capi::Owned held = capi::Owned::incref(stop);  // alive while its own comparison runs
    capi::Owned count = capi::integer(cons_wins);
    return capi::compare(count, held, Py_LT);
}

// `cons_wins < stop`, with `stop` as the module's global holds it now
// (NameError while it is unassigned).
inline bool below_stop(WatchedNames& names, std::int64_t cons_wins) {
    const capi::Borrowed stop = names.stop();
    if (PyLong_CheckExact(stop.get())) {
        auto* number = reinterpret_cast<PyLongObject*>(stop.get());
        if (PyUnstable_Long_IsCompact(number)) return cons_wins < PyUnstable_Long_CompactValue(number);
    }
    return below_stop_otherwise(stop, cons_wins);
}

// `1 <= result <= 18` by the result's own comparisons.
ASCENDRA_OUT_OF_LINE bool is_win_by_comparison(capi::Borrowed result) {
    capi::Owned one = capi::integer(1);
    if (!capi::compare(one, result, Py_LE)) return false;
    capi::Owned eighteen = capi::integer(18);
    return capi::compare(result, eighteen, Py_LE);
}

// `1 <= result <= 18`: a win for the low half of the wheel.
inline bool is_win(capi::Borrowed result) {
    PyObject* value = result.get();
    if (!PyLong_CheckExact(value)) return is_win_by_comparison(result);
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (!PyUnstable_Long_IsCompact(number)) return false;  // beyond 2^30: far from 1 to 18
    const Py_ssize_t spin = PyUnstable_Long_CompactValue(number);
    return spin >= 1 && spin <= 18;
}

// -- the arithmetic of a session ----------------------------------------------------

// The global `round` as a step found it: its object, unless it is the
// built-in and the session still runs on native numbers.
struct Round {
    capi::Owned function;
    bool is_builtin = false;
};

// A session's arithmetic: on `Numbers` while every value fits them and
// `round` is the built-in, then on Python objects for the rest of the
// session. Leaving the native numbers is one step (promote) that any
// operation may take; the values then become objects as they are next used,
// each converted exactly. Between two calls into Python nothing here runs
// Python code, so what a look-up answers holds until the next call.
template <typename Numbers>
class Arithmetic {
public:
    using Value = Amount<Numbers>;
    static constexpr bool kNative = !std::is_same_v<Numbers, ObjectNumbers>;

    Arithmetic(WatchedNames& names, const Amounts<Numbers>& amounts) noexcept : names_(names), amounts_(amounts) {}

    // A value as another name holds it (its number alone while that is enough).
    [[nodiscard]] Value copy(const Value& a) const {
        if constexpr (kNative) {
            if (native_) return {a.number, {}};
        }
        return {a.number, capi::Owned::incref(a.object)};
    }

    [[nodiscard]] Value add(const Value& a, const Value& b) { return operate<Operation::add>(a, b); }
    [[nodiscard]] Value subtract(const Value& a, const Value& b) { return operate<Operation::subtract>(a, b); }
    // 2 * a
    [[nodiscard]] Value twice(const Value& a) { return operate<Operation::twice>(a, a); }

    // initial_balance - max_loss
    [[nodiscard]] Value loss_floor() {
        if constexpr (kNative) {
            if (native_ && amounts_.loss_floor) return {*amounts_.loss_floor, {}};
        }
        return subtract(amounts_.initial_balance, amounts_.max_loss);
    }

    // a >= b, by its truth value
    [[nodiscard]] bool at_least(const Value& a, const Value& b) const {
        if constexpr (kNative) {
            if (native_) return Numbers::at_least(a.number, b.number);
        }
        return at_least_on_objects(a, b);
    }

    [[nodiscard]] Round find_round() {
        if constexpr (kNative) {
            if (native_ && names_.round_is_builtin()) return {{}, true};
        }
        return {names_.round(), false};
    }

    // round(a, 2) with `round` as found.
    [[nodiscard]] Value round(const Round& round, const Value& a) {
        if constexpr (kNative) {
            if (native_ && round.is_builtin) {
                if (&a == &amounts_.base_unit && amounts_.base_stake) return {*amounts_.base_stake, {}};
                typename Numbers::Number result{};
                if (Numbers::round(a.number, result)) return {result, {}};
            }
            promote();
        }
        return round_on_objects(round, a);
    }

    // round(a, 2) with `round` looked up now.
    [[nodiscard]] Value round(const Value& a) { return round(find_round(), a); }

private:
    // The rest of the session runs on Python objects.
    void promote() noexcept { native_ = false; }

    enum class Operation { add, subtract, twice };

    // The operation on the numbers while the session runs on them and the
    // result fits them, else on the objects.
    template <Operation operation>
    [[nodiscard]] Value operate(const Value& a, const Value& b) {
        if constexpr (kNative) {
            if (native_) {
                typename Numbers::Number result{};
                const bool fits = operation == Operation::subtract
                                      ? Numbers::subtract(a.number, b.number, result)
                                      : Numbers::add(a.number, b.number, result);  // a + a is exactly 2 * a
                if (fits) return {result, {}};
                promote();
            }
        }
        return on_objects<operation>(a, b);
    }

    template <Operation operation>
    ASCENDRA_OUT_OF_LINE Value on_objects(const Value& a, const Value& b) {
        if constexpr (operation == Operation::add) return of(capi::add(object(a), object(b)));
        if constexpr (operation == Operation::subtract) return of(capi::subtract(object(a), object(b)));
        if constexpr (operation == Operation::twice) return of(capi::multiply(two(), object(a)));
    }

    ASCENDRA_OUT_OF_LINE bool at_least_on_objects(const Value& a, const Value& b) const {
        return capi::compare(object(a), object(b), Py_GE);
    }

    ASCENDRA_OUT_OF_LINE Value round_on_objects(const Round& round, const Value& a) {
        // Nothing ran since a built-in round was found, so the look-up finds it again.
        capi::Owned function = round.function ? capi::Owned::incref(round.function) : names_.round();
        return of(capi::call(function, object(a), two()));
    }

    [[nodiscard]] capi::Owned object(const Value& a) const {
        if constexpr (kNative) {
            if (!a.object) return Numbers::to_object(a.number);
        }
        return capi::Owned::incref(a.object);
    }

    [[nodiscard]] static Value of(capi::Owned object) { return {{}, std::move(object)}; }

    // The int 2, made when the session first works on objects.
    [[nodiscard]] capi::Borrowed two() {
        if (!two_) two_ = capi::integer(2);
        return two_;
    }

    WatchedNames& names_;
    const Amounts<Numbers>& amounts_;
    bool native_ = kNative;
    capi::Owned two_;
};

// -- the session --------------------------------------------------------------------

template <typename Numbers>
bool play(WatchedNames& names, const Amounts<Numbers>& amounts) {
    Arithmetic<Numbers> a(names, amounts);  // one letter, so that the steps read as the algorithm's lines
    const auto& [base_unit, initial_balance, goal] = std::tie(amounts.base_unit, amounts.initial_balance, amounts.goal);

    std::int64_t cons_wins = 0;
    auto balance = a.copy(initial_balance);
    auto bet_amount = a.round(base_unit);
    std::uint32_t bets = 0;
    while (a.at_least(balance, a.add(a.loss_floor(), bet_amount)) && below_stop(names, cons_wins)) {
        if (++bets % kBetsBetweenSignalChecks == 0) capi::check_signals();
        capi::Owned result = names.spin_wheel();
        balance = a.subtract(balance, bet_amount);
        if (is_win(result)) {
            cons_wins += 1;
            balance = a.add(balance, a.twice(bet_amount));
            balance = a.round(balance);
            const Round round = a.find_round();  // looked up before its argument is worked out
            bet_amount = a.round(round, a.twice(bet_amount));
        } else {
            cons_wins = 0;
            bet_amount = a.round(base_unit);
        }
    }
    return a.at_least(balance, a.add(initial_balance, goal));
}

template <typename Numbers>
std::optional<Amounts<Numbers>> amounts_on(const SessionAmounts& amounts) {
    const auto amount = [](capi::Borrowed object) -> std::optional<Amount<Numbers>> {
        Amount<Numbers> value;
        if constexpr (!std::is_same_v<Numbers, ObjectNumbers>) {
            const auto number = Numbers::of(object);
            if (!number) return std::nullopt;
            value.number = *number;
        }
        value.object = capi::Owned::incref(object);
        return value;
    };
    auto base_unit = amount(amounts.base_unit);
    auto initial_balance = amount(amounts.initial_balance);
    auto goal = amount(amounts.goal);
    auto max_loss = amount(amounts.max_loss);
    if (!base_unit || !initial_balance || !goal || !max_loss) return std::nullopt;
    std::optional<typename Numbers::Number> base_stake, loss_floor;
    if constexpr (!std::is_same_v<Numbers, ObjectNumbers>) {
        typename Numbers::Number number{};
        if (Numbers::round(base_unit->number, number)) base_stake = number;
        if (Numbers::subtract(initial_balance->number, max_loss->number, number)) loss_floor = number;
    }
    return Amounts<Numbers>{std::move(*base_unit),
                            std::move(*initial_balance),
                            std::move(*goal),
                            std::move(*max_loss),
                            base_stake,
                            loss_floor};
}

}  // namespace

SessionPlan::SessionPlan(const SessionAmounts& amounts)
    : objects_(*amounts_on<ObjectNumbers>(amounts)), ints_(amounts_on<Int64Numbers>(amounts)) {
    if (!ints_) floats_ = amounts_on<FloatNumbers>(amounts);
    if (!ints_ && !floats_) mixed_ = amounts_on<MixedNumbers>(amounts);
}

bool SessionPlan::play(WatchedNames& names) const {
    if (ints_) return analysis::play(names, *ints_);
    if (floats_) return analysis::play(names, *floats_);
    if (mixed_) return analysis::play(names, *mixed_);
    return analysis::play(names, objects_);
}

}  // namespace ascendra::analysis
