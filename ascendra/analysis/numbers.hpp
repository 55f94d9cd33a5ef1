// Amounts as the analysis carries them on native numbers: Python ints on
// checked int64, Python floats (and ints small enough to stay exact among
// them) on doubles. Every operation gives exactly what Python gives for the
// same values, or fails when its result would leave the range where that
// holds; the session then goes on with Python objects.
#pragma once

#include "capi/error.hpp"
#include "capi/ref.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace ascendra::analysis {

// The one bound of the double path: every value stays below 2^46 in magnitude.
// There IEEE operations are Python's float operations, round(x, 2) is exact
// (round_to_cents), and an int carried as a double is exact as well: a sum or
// difference of two values below 2^46 is an integer below 2^47 < 2^53.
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
[[nodiscard]] inline std::optional<double> round_to_cents(double x) noexcept {
    assert(within_double_bound(x));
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
        if (below > half || (below == half && (cents & 1) != 0)) ++cents;
    }
    if (cents == 0 && negative) return std::nullopt;
    const double magnitude = static_cast<double>(static_cast<std::int64_t>(cents)) / 100.0;  // exact: below 2^53
    return negative ? -magnitude : magnitude;
}

// An exact int's value when it fits in 64 bits.
[[nodiscard]] inline std::optional<std::int64_t> exact_int64(capi::Borrowed object) {
    if (!PyLong_CheckExact(object.get())) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) capi::throw_pending();
    if (overflow != 0) return std::nullopt;
    return value;
}

// Ints: int64 with overflow checks. Python's ints are unbounded, so a result
// that does not fit is where the session goes on with Python ints.
struct Int64Numbers {
    using Number = std::int64_t;

    [[nodiscard]] static std::optional<Number> of(capi::Borrowed object) { return exact_int64(object); }

    // Computed modulo 2^64 (well defined on unsigned), with the sign test for overflow.
    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept {
        sum = static_cast<Number>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
        return ((a ^ sum) & (b ^ sum)) >= 0;
    }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        difference = static_cast<Number>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
        return ((a ^ b) & (a ^ difference)) >= 0;
    }
    [[nodiscard]] static bool at_least(Number a, Number b) noexcept { return a >= b; }
    // round(value, 2) of an int is the int itself.
    [[nodiscard]] static bool round(Number value, Number& rounded) noexcept {
        rounded = value;
        return true;
    }
    [[nodiscard]] static capi::Owned to_object(Number value) { return capi::check(PyLong_FromLongLong(value)); }
};

// Doubles within kDoubleBound, never a negative zero. With `kWithInts` the
// amounts mix ints with floats, and each value carries whether Python holds
// it as an int, since round keeps an int unchanged; a session on floats alone
// carries the bare double, which moves through the loop faster.
template <bool kWithInts>
struct DoubleNumbers {
    struct Tagged {
        double value = 0.0;
        bool is_int = false;
    };
    using Number = std::conditional_t<kWithInts, Tagged, double>;

    [[nodiscard]] static std::optional<Number> of(capi::Borrowed object) {
        if (PyFloat_CheckExact(object.get())) {
            const double value = PyFloat_AS_DOUBLE(object.get());
            if (!fits_double_path(value)) return std::nullopt;
            return make(value, false);
        }
        if constexpr (kWithInts) {
            const auto integer = exact_int64(object);
            if (integer && within_double_bound(static_cast<double>(*integer))) {
                return make(static_cast<double>(*integer), true);  // exact: below 2^46
            }
        }
        return std::nullopt;
    }

    // An int mixed with a float is converted as Python converts it, exactly
    // here. Neither operand is a negative zero, so neither is the result.
    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept {
        sum = make(value(a) + value(b), is_int(a) && is_int(b));
        return within_double_bound(value(sum));
    }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        difference = make(value(a) - value(b), is_int(a) && is_int(b));
        return within_double_bound(value(difference));
    }
    // Python compares an int with a float exactly, as doubles compare here.
    [[nodiscard]] static bool at_least(Number a, Number b) noexcept { return value(a) >= value(b); }
    [[nodiscard]] static bool round(Number number, Number& rounded) noexcept {
        if (is_int(number)) {
            rounded = number;
            return true;
        }
        // Every value of this path is within the bound; the test keeps round_to_cents' precondition local.
        if (!within_double_bound(value(number))) return false;
        const auto cents = round_to_cents(value(number));
        if (!cents) return false;
        rounded = make(*cents, false);
        return true;
    }
    [[nodiscard]] static capi::Owned to_object(Number number) {
        return capi::check(is_int(number) ? PyLong_FromDouble(value(number)) : PyFloat_FromDouble(value(number)));
    }

private:
    [[nodiscard]] static constexpr Number make(double value, [[maybe_unused]] bool is_int) noexcept {
        if constexpr (kWithInts) {
            return {value, is_int};
        } else {
            return value;
        }
    }
    [[nodiscard]] static constexpr double value(Number number) noexcept {
        if constexpr (kWithInts) {
            return number.value;
        } else {
            return number;
        }
    }
    [[nodiscard]] static constexpr bool is_int([[maybe_unused]] Number number) noexcept {
        if constexpr (kWithInts) {
            return number.is_int;
        } else {
            return false;
        }
    }
};

using FloatNumbers = DoubleNumbers<false>;
using MixedNumbers = DoubleNumbers<true>;

}  // namespace ascendra::analysis
