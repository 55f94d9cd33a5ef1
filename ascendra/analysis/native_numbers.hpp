// The arithmetic of a session on native numbers. Each operation gives exactly
// what Python gives for the same values, or false when its result would leave
// the range where that holds; the session then goes on with Python objects.
//
// Ints: int64 with overflow checks; Python's ints are unbounded, so a result
// that does not fit is the point of hand-over.
//
// Doubles: every value stays below 2^46 in magnitude (fits_fast_path). There
// IEEE operations are Python's float operations, rounding to cents is exact
// (round2.hpp), and an int carried as a double is exact too: sums and doubles
// of integers below 2^46 stay integers below 2^53. Only rounding to cents
// tells the two apart, and a Python int comes back from round unchanged.
#pragma once

#include "ascendra/analysis/amount.hpp"

#include <cmath>
#include <cstdint>

namespace ascendra::analysis {

struct IntArithmetic {
    using Number = std::int64_t;

    // Sums modulo 2^64 (well defined on unsigned), with the sign test for overflow.
    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept {
        sum = static_cast<Number>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
        return ((a ^ sum) & (b ^ sum)) >= 0;
    }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        difference = static_cast<Number>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
        return ((a ^ b) & (a ^ difference)) >= 0;
    }
    // round(value, 2) of a Python int is the int itself.
    [[nodiscard]] static bool round(Number value, bool /*is_int*/, Number& rounded) noexcept {
        rounded = value;
        return true;
    }
    [[nodiscard]] static capi::Owned to_object(Number value, bool /*is_int*/) {
        return capi::check(PyLong_FromLongLong(value));
    }
};

struct DoubleArithmetic {
    using Number = double;

    // Sums and differences of two values below 2^46 are finite and never a
    // negative zero, so the magnitude is all there is to check.
    [[nodiscard]] static bool add(Number a, Number b, Number& sum) noexcept {
        sum = a + b;
        return std::fabs(sum) < kCentsExactBelow;
    }
    [[nodiscard]] static bool subtract(Number a, Number b, Number& difference) noexcept {
        difference = a - b;
        return std::fabs(difference) < kCentsExactBelow;
    }
    [[nodiscard]] static bool round(Number value, bool is_int, Number& rounded) noexcept {
        if (is_int) {
            rounded = value;
            return true;
        }
        const auto cents = round_to_cents(value);
        if (!cents) return false;
        rounded = *cents;
        return true;
    }
    [[nodiscard]] static capi::Owned to_object(Number value, bool is_int) {
        return is_int ? capi::check(PyLong_FromDouble(value)) : capi::check(PyFloat_FromDouble(value));
    }
};

}  // namespace ascendra::analysis
