// The walks' probabilities and their rounding: a value and the number of
// roundings along the longest chain of its terms, which bounds its relative
// error (every probability is a sum of products of nonnegative terms).
#pragma once

#include <algorithm>
#include <limits>

namespace ascendra_engine {

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;

// The relative error bound of a value that took `depth` roundings along its longest chain.
inline double relative_rounding(double depth, double unit = kUnit) {
    const double bound = depth * unit;
    return bound >= 0.5 ? 1.0 : 1.01 * bound / (1 - bound);
}

// The walk's probabilities: a longer significand where the platform has one,
// since a figure at the floor of a long chain takes millions of roundings.
using Mass = long double;
constexpr auto kMassUnit = static_cast<double>(std::numeric_limits<Mass>::epsilon() / 2);

inline double rounding_of(double depth) {
    return relative_rounding(depth, kMassUnit) + kUnit;  // and the last one, to a double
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
