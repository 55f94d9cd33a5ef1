// The walks' probabilities and their rounding: a value and the number of
// roundings along the longest chain of its terms, which bounds its relative
// error (every probability is a sum of products of nonnegative terms).
#pragma once

#include <algorithm>
#include <limits>

namespace ascendra_engine {

// What relative_rounding gives past n u = 1/2, where no bound holds: a value
// times it is no bound at all, and zero times it still zero.
constexpr double kNoRelativeBound = 1e300;

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;

// The relative error bound of a value that took `depth` roundings along its
// longest chain, each within `unit` of relative size. A sum of products of
// nonnegative terms computed so is its exact value x times (1 + t), |t| <= g
// = n u / (1 - n u) for n = depth (Higham, Accuracy and Stability of
// Numerical Algorithms, lemma 3.1), and the bound is taken relative to the
// computed value v (a bound is v (1 + it)): |v - x| <= g x <= g v / (1 - g)
// = n u / (1 - 2 n u) v. While n u <= 1/128, 1.01 n u / (1 - n u) is above
// that by 0.2% at least, room for its own three roundings too; past it the
// same 1.01 goes on n u / (1 - 2 n u); past n u = 1/2 nothing is bounded.
inline double relative_rounding(double depth, double unit = kUnit) {
    const double bound = depth * unit;
    if (bound <= 1.0 / 128) return 1.01 * bound / (1 - bound);
    return bound < 0.5 ? 1.01 * bound / (1 - 2 * bound) : kNoRelativeBound;
}

// The walk's probabilities: a longer significand where the platform has one,
// since a figure at the floor of a long chain takes millions of roundings.
using Mass = long double;
constexpr auto kMassUnit = static_cast<double>(std::numeric_limits<Mass>::epsilon() / 2);

// A Mass's bound as a double: the conversion is one double rounding more,
// u (1 + its cross term with the Mass's, which the 0.2% above covers).
inline double rounding_of(double depth) {
    return relative_rounding(depth, kMassUnit) + kUnit;
}

// A figure's accumulator: its value and the roundings along the longest chain of its terms.
struct Sum {
    Mass value = 0;
    double depth = 0;
    void add(Mass x, double d) {
        value += x;
        depth = std::max(depth, d) + 1;
    }
};

}  // namespace ascendra_engine
