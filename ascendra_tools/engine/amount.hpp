// An amount of the walk: an int that fits in 64 bits, or a float within the
// analysis' double bound (never a negative zero). The operations give what
// Python gives for the same int or float values, or nothing when the result
// would leave these, and the walk then refuses the amounts rather than guess.
// The arithmetic itself is the simulator's own (ascendra/analysis/numbers.hpp).
#pragma once

#include "ascendra/analysis/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

namespace ascendra_engine {

namespace numbers = ascendra::analysis;

class Amount {
public:
    [[nodiscard]] static constexpr Amount of_int(std::int64_t value) noexcept { return Amount(value); }
    // The caller has checked fits(value).
    [[nodiscard]] static constexpr Amount of_float(double value) noexcept { return Amount(value); }

    [[nodiscard]] static bool fits(double value) noexcept { return numbers::fits_double_path(value); }

    // The amount of an exact int or an exact float, when it is one of these.
    [[nodiscard]] static std::optional<Amount> of_object(capi::Borrowed object) {
        if (const auto integer = numbers::Int64Numbers::of(object)) return of_int(*integer);
        if (const auto real = numbers::FloatNumbers::of(object)) return of_float(*real);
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

// float(amount), as Python mixes an int with a float: exact within the bound.
[[nodiscard]] inline std::optional<double> as_double(Amount amount) noexcept {
    if (!amount.is_int()) return amount.float_value();
    const auto value = static_cast<double>(amount.int_value());
    if (!numbers::within_double_bound(value)) return std::nullopt;
    return value;
}

[[nodiscard]] inline std::optional<Amount> float_result(double value) noexcept {
    if (!Amount::fits(value)) return std::nullopt;
    return Amount::of_float(value);
}

// Two ints with the checked int64 operation, else both as floats, as Python
// mixes them.
template <typename IntOperation, typename FloatOperation>
[[nodiscard]] std::optional<Amount> combine(Amount a, Amount b, IntOperation int_operation,
                                            FloatOperation float_operation) noexcept {
    if (a.is_int() && b.is_int()) {
        std::int64_t result = 0;
        if (!int_operation(a.int_value(), b.int_value(), result)) return std::nullopt;
        return Amount::of_int(result);
    }
    const auto x = as_double(a);
    const auto y = as_double(b);
    if (!x || !y) return std::nullopt;
    return float_result(float_operation(*x, *y));
}

}  // namespace detail

// a + b
[[nodiscard]] inline std::optional<Amount> add(Amount a, Amount b) noexcept {
    return detail::combine(a, b, &numbers::Int64Numbers::add, std::plus<double>{});
}

// a - b
[[nodiscard]] inline std::optional<Amount> subtract(Amount a, Amount b) noexcept {
    return detail::combine(a, b, &numbers::Int64Numbers::subtract, std::minus<double>{});
}

// round(a, 2): an int comes back unchanged.
[[nodiscard]] inline std::optional<Amount> rounded_to_cents(Amount a) noexcept {
    if (a.is_int()) return a;
    const auto cents = numbers::round_to_cents(a.float_value());  // within the bound: every float Amount is
    if (!cents) return std::nullopt;
    return Amount::of_float(*cents);
}

}  // namespace ascendra_engine
