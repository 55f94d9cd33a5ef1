// Amounts as the analysis carries them on native numbers: Python ints on
// checked int64, Python floats (and ints small enough to stay exact among
// them) on doubles. Every operation gives exactly what Python gives for the
// same values, or fails when its result would leave the range where that
// holds; the session then goes on with Python objects.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ASCENDRA_SSE2_DOUBLES 1
#endif

namespace ascendra::analysis {

// The one bound of the double path. IEEE operations on doubles are Python's
// float operations at any size; below 2^46 in magnitude round(x, 2) is exact
// as well (round_to_cents), and so is an int carried as a double: a sum or
// difference of two such ints is an integer below 2^47 < 2^53. So what is
// checked against it is every int carried as a double and every value that
// is rounded, not a sum of floats.
inline constexpr double kDoubleBound = 0x1p46;

// False for NaN and the infinities too.
[[nodiscard]] inline bool within_double_bound(double value) noexcept {
    return std::fabs(value) < kDoubleBound;
}

// A float the double paths carry: within the bound and not a negative zero
// (which round would give back as a different value). NaN fails too.
[[nodiscard]] inline bool fits_double_path(double value) noexcept {
    return within_double_bound(value) && (value != 0.0 || !std::signbit(value));
}

// Python's round(x, 2) for a double with |x| < 2^46, computed without a
// decimal string, or nothing when the answer is a negative zero (which the
// double path leaves to Python, like every -0.0).
//
// CPython rounds x to the multiple of 0.01 nearest to the exact binary value
// of x (an exact tie goes to the even last digit) and returns the double
// nearest to that decimal. Writing x = m * 2^-s exactly (m the 53-bit
// significand), x * 100 = (100 m) * 2^-s, and 100 m < 2^60 fits in 64 bits:
// the nearest integer n to x * 100, ties to even, comes out of a shift and a
// comparison of the bits shifted out with one half. The bound makes s at least
// 7 (a shift of fewer bits would be undefined for some exponents); and below
// it n < 2^53 is exactly a double, so IEEE division rounds n / 100 correctly:
// the double nearest to n / 100, which is what round returns.
//
// The short way, for the x that lie close to a multiple of 0.01 (every
// balance made of amounts in cents). Let p be the product x * 100 as a double
// and n what adding and taking away 1.5 * 2^52 makes of it. It applies when
// |p - n| <= min(1/4, |p| - 1/2, 2^50 - |p|), each side as computed:
// - |p| <= 2^50: x * 100 exactly is below 2^51, so p is off by at most 2^-3,
//   and n is an integer, p rounded;
// - |p - n| <= 1/4: x * 100 exactly lies within 3/8 of n, so n is the
//   nearest integer, with no tie to break, and n / 100 is rounded correctly
//   as above (n <= 2^50);
// - |p| >= 1/2 + |p - n|: n is not zero, so no x rounds to a negative zero
//   here; the x within 0.005 of zero, of either sign, take the long way.
// A NaN or an infinite p makes p - n a NaN, which no comparison passes (and
// std::min keeps its first argument against a NaN). One comparison, worked
// out without a branch, for loops that test `taken` with other conditions.
[[nodiscard]] inline double round_to_cents_short(double x, bool& taken) noexcept {
    const double scaled = x * 100.0;
    const double nearest = (scaled + 0x1.8p52) - 0x1.8p52;
    const double size = std::fabs(scaled);
    taken = std::fabs(scaled - nearest) <= std::min(std::min(0.25, size - 0.5), 0x1p50 - size);
    return nearest / 100.0;
}

[[nodiscard]] inline std::optional<double> round_to_cents(double x) noexcept {
    assert(within_double_bound(x));
    bool taken = false;
    const double short_way = round_to_cents_short(x, taken);
    if (taken) return short_way;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const bool negative = (bits >> 63) != 0;
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased_exponent == 0) {
        // Zero or subnormal: far below 0.005, so it rounds to a zero of its sign.
        if (negative) return std::nullopt;
        return 0.0;
    }
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - biased_exponent;        // x = significand * 2^-shift
    const std::uint64_t scaled = significand * 100;  // exact: below 2^60

    std::uint64_t cents = 0;
    if (shift < 62) {  // otherwise scaled < 2^60 < 2^(shift-1): less than half a cent
        const std::uint64_t below = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        cents = scaled >> shift;
        // Up past the half, and at the half to the even cent; without a
        // branch, which would guess wrong on about every other balance.
        cents += static_cast<std::uint64_t>(below > half) | (static_cast<std::uint64_t>(below == half) & cents & 1);
    }
    if (cents == 0 && negative) return std::nullopt;
    const double magnitude = static_cast<double>(static_cast<std::int64_t>(cents)) / 100.0;  // exact: below 2^53
    return negative ? -magnitude : magnitude;
}

// All ones when `condition` holds, else zero, as a value that the optimizer
// knows nothing more of: for a condition that no predictor guesses, since a
// compiler that sees through a mask may turn what it selects back into a
// branch (and does, once it splits the code around the condition).
[[nodiscard]] inline std::uint64_t opaque_mask(bool condition) noexcept {
    std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(condition);
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(mask));  // emits nothing
#endif
    return mask;
}

// `mask ? if_true : if_false` for an opaque_mask, without a branch.
template <typename T>
[[nodiscard]] inline T choose(std::uint64_t mask, T if_true, T if_false) noexcept {
    static_assert(sizeof(T) == sizeof(std::uint64_t));
    return std::bit_cast<T>((std::bit_cast<std::uint64_t>(if_true) & mask) |
                            (std::bit_cast<std::uint64_t>(if_false) & ~mask));
}

#if defined(ASCENDRA_SSE2_DOUBLES)
// Doubles are chosen where they are, in the vector registers: only the mask
// moves there, and the balance does not travel to the integer registers and
// back on its way from one spin to the next.
template <>
[[nodiscard]] inline double choose<double>(std::uint64_t mask, double if_true, double if_false) noexcept {
    const __m128d select = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(mask)));
    return _mm_cvtsd_f64(
        _mm_or_pd(_mm_and_pd(select, _mm_set_sd(if_true)), _mm_andnot_pd(select, _mm_set_sd(if_false))));
}
#endif

// An exact int's value when it fits in 64 bits.
[[nodiscard]] inline std::optional<std::int64_t> exact_int64(capi::Borrowed object) {
    if (!PyLong_CheckExact(object.get())) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (overflow != 0) return std::nullopt;
    return value;
}

// a + b and a - b on int64, false on overflow: the compiler's overflow flag
// where it has one (an add and a jump), else computed modulo 2^64 (well
// defined on unsigned) with the sign test.
[[nodiscard]] inline bool add_int64(std::int64_t a, std::int64_t b, std::int64_t& sum) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return !__builtin_add_overflow(a, b, &sum);
#else
    sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    return ((a ^ sum) & (b ^ sum)) >= 0;
#endif
}

[[nodiscard]] inline bool subtract_int64(std::int64_t a, std::int64_t b, std::int64_t& difference) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return !__builtin_sub_overflow(a, b, &difference);
#else
    difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    return ((a ^ b) & (a ^ difference)) >= 0;
#endif
}

// The two ways a bet can end, from the balance and the stake before it: a
// loss leaves the balance less the stake (and the base stake); a win,
// round(balance - stake + 2 * stake, 2) and the stake round(2 * stake, 2).
// `fits`: all of them are on the numbers, else the bet is the general steps'.
template <typename Number>
struct Outcomes {
    Number lost_balance{}, won_balance{}, won_stake{};
    bool fits = false;
};

// The Numbers of a session name what a session needs of its native numbers:
// `Number`, add, subtract and at_least; round_stake and round_balance, which
// are round(x, 2) of a stake and of the balance after a bet (whose Python
// types the amounts fix for the whole session); round_doubled_stake, round(x, 2)
// of twice a stake that round gave; and the Python objects of a stake and of such a
// balance, for the session to go on with once its values leave the numbers.

// Ints: int64 with overflow checks. Python's ints are unbounded, so a result
// that does not fit is where the session goes on with Python ints.
struct Int64Numbers {
    using Number = std::int64_t;

    [[nodiscard]] static std::optional<Number> of(capi::Borrowed object) { return exact_int64(object); }

    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept { return add_int64(a, b, sum); }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        return subtract_int64(a, b, difference);
    }
    [[nodiscard]] static bool at_least(Number a, Number b) noexcept { return a >= b; }
    // The session's sums: every one an int's.
    [[nodiscard]] static bool threshold(Number floor, Number stake, Number& sum) noexcept {
        return add_int64(floor, stake, sum);
    }
    [[nodiscard]] static bool take_stake(Number balance, Number stake, Number& rest) noexcept {
        return subtract_int64(balance, stake, rest);
    }
    [[nodiscard]] static bool double_stake(Number stake, Number& twice) noexcept {
        return add_int64(stake, stake, twice);
    }
    [[nodiscard]] static bool pay_out(Number balance, Number twice, Number& sum) noexcept {
        return add_int64(balance, twice, sum);
    }
    // Every test of `fits` folded into one, so that a loop branches once.
    [[nodiscard]] static Outcomes<Number> outcomes(Number balance, Number stake) noexcept {
        Outcomes<Number> next;
        const bool lost = take_stake(balance, stake, next.lost_balance);
        const bool doubled = double_stake(stake, next.won_stake);
        const bool won = pay_out(next.lost_balance, next.won_stake, next.won_balance);
        next.fits = lost & doubled & won;
        return next;
    }
    // round(value, 2) of an int is the int itself.
    [[nodiscard]] static bool round_stake(Number value, Number& rounded) noexcept {
        rounded = value;
        return true;
    }
    [[nodiscard]] static bool round_balance(Number value, Number& rounded) noexcept {
        rounded = value;
        return true;
    }
    [[nodiscard]] static bool round_doubled_stake(Number twice, Number& rounded) noexcept {
        rounded = twice;
        return true;
    }
    [[nodiscard]] static capi::Owned stake_object(Number value) { return to_object(value); }
    [[nodiscard]] static capi::Owned balance_object(Number value) { return to_object(value); }
    [[nodiscard]] static capi::Owned to_object(Number value) { return capi::check(PyLong_FromLongLong(value)); }
};

// An amount that the double paths carry: a float that fits them, or an exact
// int within the bound, as its double (exact).
struct DoubleAmount {
    double value = 0.0;
    bool is_int = false;
};

[[nodiscard]] inline std::optional<DoubleAmount> double_amount(capi::Borrowed object) {
    if (PyFloat_CheckExact(object.get())) {
        const double value = PyFloat_AS_DOUBLE(object.get());
        if (!fits_double_path(value)) return std::nullopt;
        return DoubleAmount{value, false};
    }
    const auto integer = exact_int64(object);
    if (integer && within_double_bound(static_cast<double>(*integer))) {
        return DoubleAmount{static_cast<double>(*integer), true};  // exact: below 2^46
    }
    return std::nullopt;
}

// Doubles, never a negative zero, for floats and for ints mixed with them
// (the ints within kDoubleBound). An int mixed with a float is converted as Python converts
// it, exactly here, and Python compares an int with a float exactly, as
// doubles compare. Which values Python holds as ints the amounts fix: a stake
// has the type of the base unit (round keeps an int an int, and doubling keeps
// the type), the balance after a bet is an int when the initial balance and
// the stakes are (`kIntStakes`, `kIntBalance`). So the tags are the type's,
// and the values are bare doubles.
template <bool kIntStakes, bool kIntBalance>
struct DoubleNumbers {
    static_assert(kIntStakes || !kIntBalance, "a float stake makes the balance a float");
    using Number = double;

    // An exact float that fits the double paths.
    [[nodiscard]] static std::optional<Number> of(capi::Borrowed object) {
        if (!PyFloat_CheckExact(object.get())) return std::nullopt;
        const double value = PyFloat_AS_DOUBLE(object.get());
        if (!fits_double_path(value)) return std::nullopt;
        return value;
    }

    // A sum of the amounts, within the bound. Neither operand is a negative
    // zero, so neither is the result.
    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept {
        sum = a + b;
        return within_double_bound(sum);
    }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        difference = a - b;
        return within_double_bound(difference);
    }
    [[nodiscard]] static bool at_least(Number a, Number b) noexcept { return a >= b; }
    // The session's sums, checked against the bound only where Python adds
    // two ints: a float sum is the IEEE one at any size. The loss floor is
    // taken for an int whenever the balance is one.
    [[nodiscard]] static bool threshold(Number floor, Number stake, Number& sum) noexcept {
        return kept<kIntBalance>(floor + stake, sum);
    }
    [[nodiscard]] static bool take_stake(Number balance, Number stake, Number& rest) noexcept {
        return kept<kIntBalance>(balance - stake, rest);
    }
    [[nodiscard]] static bool double_stake(Number stake, Number& twice) noexcept {
        return kept<kIntStakes>(stake + stake, twice);
    }
    [[nodiscard]] static bool pay_out(Number balance, Number twice, Number& sum) noexcept {
        return kept<kIntBalance>(balance + twice, sum);
    }
    // Every test of `fits` folded into one, so that a loop branches once; a
    // won float balance by round_to_cents' short way (the general steps take
    // the rest).
    [[nodiscard]] static Outcomes<Number> outcomes(Number balance, Number stake) noexcept {
        Outcomes<Number> next;
        Number twice{}, won{};
        const bool lost = take_stake(balance, stake, next.lost_balance);
        // One statement each: the rounding reads `twice`, so the order matters.
        const bool summed = double_stake(stake, twice);
        const bool doubled = round_doubled_stake(twice, next.won_stake);
        bool rounded = pay_out(next.lost_balance, twice, won);
        if constexpr (kIntBalance) {
            next.won_balance = won;
        } else {
            bool short_way = false;
            next.won_balance = round_to_cents_short(won, short_way);
            rounded &= short_way;
        }
        next.fits = lost & summed & doubled & rounded;
        return next;
    }
    [[nodiscard]] static bool round_stake(Number value, Number& rounded) noexcept {
        return round<kIntStakes>(value, rounded);
    }
    [[nodiscard]] static bool round_balance(Number value, Number& rounded) noexcept {
        return round<kIntBalance>(value, rounded);
    }
    // round(twice, 2) for twice = 2 * stake, of a stake that round(x, 2)
    // gave, within the bound: twice itself. Such a stake is the double
    // nearest to a multiple q of 0.01 (or an int), and doubling is exact, so
    // twice is the double nearest to 2q (the doubles' grid scales by 2).
    // Below 2^46 it lies within half an ulp, at most 2^-8, of 2q, so 2q is the
    // multiple of 0.01 nearest to it, and round gives back the double nearest
    // to 2q: twice. (A multiple of 0.01 is never halfway between two doubles:
    // n/100 is dyadic only when it is a multiple of 1/4, which is a double.)
    [[nodiscard]] static bool round_doubled_stake(Number twice, Number& rounded) noexcept {
        rounded = twice;
        return within_double_bound(twice);
    }
    [[nodiscard]] static capi::Owned stake_object(Number value) { return to_object<kIntStakes>(value); }
    [[nodiscard]] static capi::Owned balance_object(Number value) { return to_object<kIntBalance>(value); }

private:
    // A result kept on the doubles: an int's only within the bound.
    template <bool kOfInts>
    [[nodiscard]] static bool kept(Number value, Number& result) noexcept {
        result = value;
        return !kOfInts || within_double_bound(value);
    }
    template <bool kIsInt>
    [[nodiscard]] static bool round(Number value, Number& rounded) noexcept {
        if constexpr (kIsInt) {
            rounded = value;
            return true;
        } else {
            // Every value of this path is within the bound; the test keeps round_to_cents' precondition local.
            if (!within_double_bound(value)) return false;
            const auto cents = round_to_cents(value);
            if (!cents) return false;
            rounded = *cents;
            return true;
        }
    }
    template <bool kIsInt>
    [[nodiscard]] static capi::Owned to_object(Number value) {
        return capi::check(kIsInt ? PyLong_FromDouble(value) : PyFloat_FromDouble(value));
    }
};

using FloatNumbers = DoubleNumbers<false, false>;     // float stakes
using IntStakeNumbers = DoubleNumbers<true, false>;   // int stakes on a float balance
using IntBalanceNumbers = DoubleNumbers<true, true>;  // int stakes and balance, a float goal or loss limit

}  // namespace ascendra::analysis
