// The amounts of a session as native numbers, for planning a run of sessions:
// an int that fits in 64 bits, or a double on the fast path (finite, below
// 2^46, not a negative zero). The operations give what Python gives for the
// same int or float values, or nothing when the result would not be one of
// these, in which case the sessions run on Python objects.
#pragma once

#include "ascendra/analysis/round2.hpp"
#include "capi/ref.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace ascendra::analysis {

[[nodiscard]] inline bool fits_fast_path(double value) noexcept {
    return std::fabs(value) < kCentsExactBelow && (value != 0.0 || !std::signbit(value));  // NaN fails too
}

class Amount {
public:
    [[nodiscard]] static constexpr Amount of_int(std::int64_t value) noexcept { return Amount(value); }
    // The caller has checked fits_fast_path(value).
    [[nodiscard]] static constexpr Amount of_float(double value) noexcept { return Amount(value); }

    // The amount of an exact int or an exact float, when it is one of these.
    [[nodiscard]] static std::optional<Amount> of_object(capi::Borrowed object) noexcept {
        PyObject* value = object.get();
        if (PyLong_CheckExact(value)) {
            int overflow = 0;
            const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow != 0) return std::nullopt;
            return of_int(number);
        }
        if (PyFloat_CheckExact(value)) {
            const double number = PyFloat_AS_DOUBLE(value);
            if (!fits_fast_path(number)) return std::nullopt;
            return of_float(number);
        }
        return std::nullopt;
    }

    [[nodiscard]] constexpr bool is_int() const noexcept { return is_int_; }
    [[nodiscard]] constexpr std::int64_t int_value() const noexcept { return integer_; }
    [[nodiscard]] constexpr double float_value() const noexcept { return real_; }

private:
    constexpr explicit Amount(std::int64_t value) noexcept : is_int_(true), integer_(value) {}
    constexpr explicit Amount(double value) noexcept : is_int_(false), real_(value) {}

    bool is_int_;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
};

namespace detail {

// Ints up to 2^53 convert to double exactly; a larger one mixed with a float
// is left to Python rather than rely on how the conversion rounds.
inline constexpr std::int64_t kExactDoubleInt = std::int64_t{1} << 53;

// float(amount), as Python mixes an int with a float, when that is exact.
[[nodiscard]] inline std::optional<double> exact_double(Amount amount) noexcept {
    if (!amount.is_int()) return amount.float_value();
    const std::int64_t value = amount.int_value();
    if (value > kExactDoubleInt || value < -kExactDoubleInt) return std::nullopt;
    return static_cast<double>(value);
}

[[nodiscard]] inline std::optional<Amount> checked_float(double value) noexcept {
    if (!fits_fast_path(value)) return std::nullopt;
    return Amount::of_float(value);
}

// Two's-complement results computed modulo 2^64 (well defined on unsigned),
// with the sign test for overflow.
[[nodiscard]] inline std::optional<Amount> checked_int_sum(std::int64_t a, std::int64_t b) noexcept {
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    if (((a ^ sum) & (b ^ sum)) < 0) return std::nullopt;
    return Amount::of_int(sum);
}

[[nodiscard]] inline std::optional<Amount> checked_int_difference(std::int64_t a, std::int64_t b) noexcept {
    const auto difference =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    if (((a ^ b) & (a ^ difference)) < 0) return std::nullopt;
    return Amount::of_int(difference);
}

}  // namespace detail

// a + b
[[nodiscard]] inline std::optional<Amount> add(Amount a, Amount b) noexcept {
    if (a.is_int() && b.is_int()) return detail::checked_int_sum(a.int_value(), b.int_value());
    const auto x = detail::exact_double(a);
    const auto y = detail::exact_double(b);
    if (!x || !y) return std::nullopt;
    return detail::checked_float(*x + *y);
}

// a - b
[[nodiscard]] inline std::optional<Amount> subtract(Amount a, Amount b) noexcept {
    if (a.is_int() && b.is_int()) return detail::checked_int_difference(a.int_value(), b.int_value());
    const auto x = detail::exact_double(a);
    const auto y = detail::exact_double(b);
    if (!x || !y) return std::nullopt;
    return detail::checked_float(*x - *y);
}

// round(a, 2): an int comes back unchanged.
[[nodiscard]] inline std::optional<Amount> rounded_to_cents(Amount a) noexcept {
    if (a.is_int()) return a;
    const auto cents = round_to_cents(a.float_value());
    if (!cents) return std::nullopt;
    return Amount::of_float(*cents);
}

}  // namespace ascendra::analysis
