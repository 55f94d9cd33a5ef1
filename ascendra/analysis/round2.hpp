// Python's round(x, 2) for a double, computed without a decimal string.
//
// CPython rounds x to the multiple of 0.01 nearest to the exact binary value
// of x (an exact tie goes to the even last digit) and returns the double
// nearest to that decimal. Writing x = m * 2^-s exactly (m the 53-bit
// significand), x * 100 = (100 m) * 2^-s, and 100 m < 2^60 fits in 64 bits:
// the nearest integer n to x * 100, ties to even, comes out of a shift and a
// comparison of the bits shifted out with one half. Below 2^46, n < 2^53 is
// exactly a double, and IEEE division rounds n / 100 correctly: the double
// nearest to n / 100, which is what round returns.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace ascendra::analysis {

// Magnitudes below this are rounded here; round of anything else is left to Python.
inline constexpr double kCentsExactBelow = 0x1p46;

// round(x, 2) for a finite |x| < 2^46, or nothing when the answer is a
// negative zero (which the fast path leaves to Python, like every -0.0).
[[nodiscard]] inline std::optional<double> round_to_cents(double x) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const bool negative = (bits >> 63) != 0;
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased_exponent == 0) {
        // Zero or subnormal: far below 0.005, so it rounds to a zero of its sign.
        if (negative) return std::nullopt;
        return 0.0;
    }
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // x = significand * 2^-shift; |x| < 2^46 makes shift at least 7.
    const int shift = 1075 - biased_exponent;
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

}  // namespace ascendra::analysis
