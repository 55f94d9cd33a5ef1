// The module's own arithmetic on a session's amounts, as both walks book it:
// the checked operations on Amounts, the live setup's rounding, the stakes
// doubled and rounded to cents, and the balance keys of the walks' nodes.
#pragma once

#include "ascendra_tools/engine/mass.hpp"
#include "ascendra_tools/engine/walk.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ascendra_engine {

[[noreturn]] inline void out_of_range() {
    throw Refused{
        "an amount of the session leaves the range the engine computes exactly "
        "(ints and floats below 2**46 in magnitude)"};
}

inline Amount checked(std::optional<Amount> value) {
    if (!value) out_of_range();
    return *value;
}

inline Amount plus(Amount a, Amount b) {
    return checked(add(a, b));
}
inline Amount minus(Amount a, Amount b) {
    return checked(subtract(a, b));
}
// round(a, 2). A balance just below zero rounds to -0.0, which the amounts
// never carry: it is taken as 0.0, since every later step of a session adds
// or subtracts a stake that is not zero, or compares, and so gives the same
// for either zero (the key of a balance already makes them one).
inline Amount cents(Amount a) {
    if (const auto rounded = rounded_to_cents(a)) return *rounded;
    if (!a.is_int() && std::fabs(a.float_value()) < 0.005) return Amount::of_float(0.0);
    out_of_range();
}

// An amount's value as a double: exact for every amount the engine accepts
// (ints up to 2**53, floats below 2**46), so comparing the doubles compares
// the numbers exactly, as Python compares an int with a float.
inline double value(Amount a) {
    if (!a.is_int()) return a.float_value();
    const std::int64_t v = a.int_value();
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    if (v > exact || v < -exact) out_of_range();
    return static_cast<double>(v);
}

// amount / 2, Python's true division: a float also for an int stake.
inline Amount half(Amount a) {
    const double h = value(a) / 2.0;
    if (!Amount::fits(h)) out_of_range();
    return Amount::of_float(h);
}

// An amount in quarters, when it is a whole number of them below `limit`:
// then every sum and difference the session forms is exact, and rounding to
// cents leaves it as it is.
inline std::optional<std::int64_t> quarters(Amount a, double limit) {
    const double x = value(a);
    if (!(std::fabs(x) < limit)) return std::nullopt;
    if (a.is_int()) return a.int_value() * 4;
    const double scaled = x * 4.0;  // exact
    if (scaled != std::floor(scaled)) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

inline std::uint64_t key(double v) {
    return std::bit_cast<std::uint64_t>(v + 0.0);
}  // one key for 0.0 and -0.0

// The session's amounts after the rules' own setup, and its stakes.
struct Session {
    Rules rules;
    Amount initial;
    Amount floor;   // initial - max_loss
    Amount target;  // initial + goal
    long long stop;
    std::optional<Amount> max_stake;
    std::vector<Amount> stakes;      // stakes[k]: the stake after k wins in a row
    std::vector<Amount> thresholds;  // floor + stakes[k]: the balance that affords stakes[k]

    // Live play rounds its amounts to cents at the start; the simulator takes them as they are.
    static Amount setup(const WalkInput& input, Amount a) { return input.rules == Rules::live ? cents(a) : a; }

    explicit Session(const WalkInput& input)
        : rules(input.rules),
          initial(setup(input, input.initial_balance)),
          floor(minus(initial, setup(input, input.max_loss))),
          target(plus(initial, setup(input, input.goal))),
          stop(input.stop),
          max_stake(input.max_stake) {
        stakes.push_back(cents(input.base_unit));
        thresholds.push_back(plus(floor, stakes[0]));
    }

    // Lazily: stakes beyond the bankroll are never asked for.
    Amount stake(std::size_t wins) {
        while (stakes.size() <= wins) {
            const Amount last = stakes.back();
            stakes.push_back(cents(plus(last, last)));
            thresholds.push_back(plus(floor, stakes.back()));
        }
        return stakes[wins];
    }
    double threshold(std::size_t wins) {
        (void)stake(wins);
        return value(thresholds[wins]);
    }

    // The loop test at `wins` wins in a row and this balance, in the rules' order.
    bool plays_on(double balance, std::size_t wins) {
        if (!(balance >= threshold(wins))) return false;
        if (!(static_cast<long long>(wins) < stop)) return false;
        if (rules == Rules::live && max_stake && !(value(stakes[wins]) <= value(*max_stake))) return false;
        return true;
    }

    // How many bets a run plays when every balance affords its stake: the
    // stop count, or fewer when the table limit comes first.
    std::size_t full_run() {
        std::size_t k = 0;
        while (static_cast<long long>(k) < stop && k < 62) {
            if (rules == Rules::live && max_stake && !(value(stake(k)) <= value(*max_stake))) break;
            ++k;
        }
        return k;
    }
};

}  // namespace ascendra_engine
