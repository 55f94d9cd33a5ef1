// The system walk's probabilities: `Mass` values (long double where the
// platform has one, each with its depth of roundings), or in exact mode
// Python numbers (Fractions) through the C-API, with nothing dropped.
// A zero Value is the empty one: 0 for Mass, a null reference for Python.
#pragma once

#include "ascendra_tools/engine/mass.hpp"
#include "capi/object.hpp"

#include <array>
#include <cstddef>

namespace ascendra_engine {

class NativeMasses {
public:
    using Value = Mass;
    static constexpr bool kExact = false;

    explicit NativeMasses(const std::array<Mass, 3>& weights) : weights_(weights) {}

    [[nodiscard]] Value one() const { return 1; }
    [[nodiscard]] Value weight(std::size_t outcome) const { return weights_[outcome]; }
    [[nodiscard]] Value times(const Value& a, const Value& b) const { return a * b; }
    [[nodiscard]] Value times_number(const Value& a, double x) const { return a * static_cast<Mass>(x); }
    [[nodiscard]] Value copy(const Value& a) const { return a; }
    void add_to(Value& sum, const Value& x) const { sum += x; }
    [[nodiscard]] Value visits(const Value& out) const { return 1 / out; }
    [[nodiscard]] static double to_double(const Value& a) { return static_cast<double>(a); }
    [[nodiscard]] static bool below(const Value& a, Mass threshold) { return a < threshold; }
    [[nodiscard]] static bool nonzero(const Value& a) { return a != 0; }

private:
    std::array<Mass, 3> weights_;
};

// Python numbers: the weights as given (Fractions), and the walk's numbers
// made of the same type (type(p_win)(x) for the exact value of a double x).
class ExactMasses {
public:
    using Value = capi::Owned;
    static constexpr bool kExact = true;

    ExactMasses(capi::Borrowed p_win, capi::Borrowed p_lose, capi::Borrowed p_zero)
        : weights_{capi::Owned::incref(p_win), capi::Owned::incref(p_lose), capi::Owned::incref(p_zero)},
          type_(capi::type_of(p_win)) {
        one_ = number(1.0);
    }

    [[nodiscard]] Value one() const { return capi::Owned::incref(one_); }
    [[nodiscard]] Value weight(std::size_t outcome) const { return capi::Owned::incref(weights_[outcome]); }
    [[nodiscard]] Value times(const Value& a, const Value& b) const { return capi::multiply(a, b); }
    [[nodiscard]] Value times_number(const Value& a, double x) const { return capi::multiply(a, number(x)); }
    [[nodiscard]] Value copy(const Value& a) const { return capi::Owned::incref(a); }
    void add_to(Value& sum, const Value& x) const { sum = sum ? capi::add(sum, x) : capi::Owned::incref(x); }
    [[nodiscard]] Value visits(const Value& out) const { return capi::true_divide(one_, out); }
    [[nodiscard]] static bool below(const Value&, Mass) { return false; }  // nothing is dropped
    [[nodiscard]] static bool nonzero(const Value& a) { return static_cast<bool>(a); }
    // The exact value of a double, in the weights' type.
    [[nodiscard]] Value number(double x) const { return capi::call(type_, capi::floating(x)); }
    [[nodiscard]] Value zero() const { return number(0.0); }

private:
    std::array<capi::Owned, 3> weights_;
    capi::Borrowed type_;  // kept alive by the weights
    capi::Owned one_;
};

}  // namespace ascendra_engine
