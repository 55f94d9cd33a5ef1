// The two books of the system walk: how a node's balance is kept, when it
// bets, and where each outcome of a bet leaves it. The session's rules, the
// same for every system, in this order before each bet (the walker asks the
// table's first): the goal reached (systems that stop there), the stake not
// affordable above the floor, the stake above the table limit.
#pragma once

#include "ascendra_tools/engine/module_books.hpp"
#include "ascendra_tools/engine/system_walk.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ascendra_engine {

// One bet at a node: its stake and where each outcome leaves the balance.
// `zero_loss` is what a la partage zero takes (the stake less its half-back).
template <typename Balance>
struct Bet {
    double stake;  // in the books' own measure (units, or money)
    double zero_loss;
    Balance win, loss, zero;
};

// Every amount an exact multiple of one unit; balances are int64 offsets from
// the initial balance, every booking exact, none past 2**53 units.
class LatticeBooks {
public:
    using Balance = std::int64_t;
    static constexpr std::int64_t kRange = std::int64_t{1} << 53;

    LatticeBooks(const SystemWalkInput& input)
        : amounts_(input.lattice), table_(input.table), la_partage_(input.p_zero > 0) {
        const auto& a = amounts_;
        if (a.base < 1) throw Refused{"a base stake below one unit places no bet"};
        if (!within(a.floor) || !within(a.target) || (a.limit && !within(*a.limit))) out();
        if (la_partage_ && !(a.cents_per_unit >= 1 && a.cents_per_unit <= 100)) {
            throw Refused{"la partage needs the amounts in whole cents"};
        }
        for (std::size_t s = 0; s < table_.size(); ++s) {
            const std::int64_t k = table_.stake[s];
            if (k == StateTable::kBold || !table_.followed[s] || table_.ends[s]) continue;
            if (k < 1 || k > kRange / a.base) out();
        }
    }

    [[nodiscard]] Balance start() const { return 0; }
    [[nodiscard]] double value(Balance b) const { return static_cast<double>(b); }  // exact below 2**53
    [[nodiscard]] std::uint64_t key(Balance b) const { return static_cast<std::uint64_t>(b); }
    [[nodiscard]] double floor() const { return static_cast<double>(amounts_.floor); }
    [[nodiscard]] double initial() const { return 0; }
    [[nodiscard]] double base_value() const { return static_cast<double>(amounts_.base); }
    [[nodiscard]] double target() const { return static_cast<double>(amounts_.target); }
    [[nodiscard]] double profit_level() const { return 1; }  // a unit above the initial balance
    [[nodiscard]] bool reaches_goal(Balance b) const { return b >= amounts_.target; }
    [[nodiscard]] bool in_profit(Balance b) const { return b > 0; }
    [[nodiscard]] const LatticeAmounts& amounts() const { return amounts_; }

    // The bet a node places, or none when the session's rules end it here.
    [[nodiscard]] std::optional<Bet<Balance>> bet(Balance b, std::size_t state) {
        const auto& a = amounts_;
        if (table_.stops_at_goal && b >= a.target) return std::nullopt;
        const std::int64_t stake = table_.bold ? std::min(a.target - b, b - a.floor) : table_.stake[state] * a.base;
        if (stake <= 0 || b - stake < a.floor) return std::nullopt;
        if (a.limit && stake > *a.limit) return std::nullopt;
        if (b + stake > kRange || b - stake < -kRange) out();
        const std::int64_t back = la_partage_ ? half_back(stake) : 0;
        return Bet<Balance>{static_cast<double>(stake), static_cast<double>(stake - back), b + stake, b - stake,
                            b - stake + back};
    }

    // What the live table pays back on a la partage zero, in units:
    // round(stake / 2, 2) on the stake's float value, as the module pays it.
    // The float of a stake of c cents is c / 100 correctly rounded, the
    // double nearest to it, as the table holds it (c < 2**53 is exact).
    [[nodiscard]] std::int64_t half_back(std::int64_t stake) {
        const auto known = halves_.find(stake);
        if (known != halves_.end()) return known->second;
        const std::int64_t per_unit = amounts_.cents_per_unit;
        if (stake > (std::int64_t{1} << 46) / per_unit) out();  // within round_to_cents' bound
        const double money = static_cast<double>(stake * per_unit) / 100.0;
        const auto rounded = numbers::round_to_cents(money / 2.0);  // halving is exact
        // rounded is the double nearest n / 100 for n < 2**53, so x 100 is within 1/4 of n.
        const std::int64_t cents = std::llround(*rounded * 100.0);
        if (cents % per_unit != 0) throw Refused{"a half-back is not a whole number of the walk's units"};
        return halves_[stake] = cents / per_unit;
    }

    // The stakes the walk can place, smallest and largest (in units), and
    // the most one bet can move a balance.
    [[nodiscard]] std::pair<double, double> stake_range() const {
        const auto& a = amounts_;
        double low = 0, high = 0;
        if (table_.bold) {
            low = 1;
            high = static_cast<double>((a.target - a.floor) / 2);  // min(t - b, b - f) <= (t - f) / 2
        } else {
            bool any = false;
            for (std::size_t s = 0; s < table_.size(); ++s) {
                if (!table_.followed[s] || table_.ends[s]) continue;
                const auto stake = static_cast<double>(table_.stake[s] * a.base);
                low = any ? std::min(low, stake) : stake;
                high = any ? std::max(high, stake) : stake;
                any = true;
            }
        }
        if (a.limit) high = std::min(high, static_cast<double>(*a.limit));
        return {low, high};
    }
    [[nodiscard]] double largest_move(double largest_stake) const { return largest_stake; }

    // The balance levels between the floor and the highest balance a bet can
    // reach, and within `reach` of the initial balance, over the gcd of the
    // moves (stakes, and half-backs' remainders).
    [[nodiscard]] double levels(double largest_stake, double reach) {
        const auto& a = amounts_;
        std::int64_t step = 0;
        for (std::size_t s = 0; s < table_.size() && !table_.bold; ++s) {
            if (!table_.followed[s] || table_.ends[s]) continue;
            const std::int64_t stake = table_.stake[s] * a.base;
            step = std::gcd(step, stake);
            if (la_partage_ && stake <= (std::int64_t{1} << 40)) step = std::gcd(step, stake - half_back(stake));
        }
        if (step <= 0) step = 1;
        const double top =
            std::min(static_cast<double>(std::max<std::int64_t>(a.target, 0)) + 2 * largest_stake, reach);
        const double bottom = std::max(static_cast<double>(a.floor), -reach);
        return std::max(0.0, top - bottom) / static_cast<double>(step) + 1;
    }

    // The least expected loss per unit staked over the bets the walk can
    // place: S (p_lose - p_win) + p_zero (S - half_back(S)), over S. The
    // half-back of S units is at most S / 2 + half a cent, so past 1,000
    // units (S - h) / S >= 1/2 - 1/2000 - 1/1000 > 0.49: the stakes above are
    // counted at 0.49 (bold play's stakes take every size up to its largest).
    [[nodiscard]] double edge(double p_win, double p_lose, double p_zero) {
        const double base = p_lose - p_win;
        if (!la_partage_) return base;
        double least = base + p_zero * 0.49;
        auto take = [&](std::int64_t stake) {
            const auto s = static_cast<double>(stake);
            least = std::min(least, base + p_zero * (s - static_cast<double>(half_back(stake))) / s);
        };
        if (table_.bold) {
            const auto [low, high] = stake_range();
            for (std::int64_t s = 1; s <= 1000 && static_cast<double>(s) <= high; ++s) take(s);
            (void)low;
        } else {
            for (std::size_t s = 0; s < table_.size(); ++s) {
                if (table_.followed[s] && !table_.ends[s]) take(table_.stake[s] * amounts_.base);
            }
        }
        return least;
    }

    // The largest theta, less a margin, at which e^(theta x balance) is a
    // supermartingale for every bet the walk can place:
    //   g_S(theta) = p_win e^(theta S) + p_lose e^(-theta S) + p_zero e^(-theta (S - h(S))) - 1 <= 0
    // for each stake S. g_S is convex, 0 at 0 with slope -edge S < 0, so it
    // stays below 0 up to its one root above 0, found by bisection; the lower
    // end of the bracket, times 0.999, is below the root by far more than
    // g_S's rounding. Without la partage g_S(theta) is g_1(theta S), so the
    // largest stake's root is the least; with it, bold play's stakes are
    // counted one by one up to 10,000 units, no bound past that (0).
    [[nodiscard]] double exponential_rate(double p_win, double p_lose, double p_zero) {
        if (!la_partage_) {
            const double high = stake_range().second;
            return high >= 1 ? root(high, 0, p_win, p_lose, p_zero) : 0;
        }
        double theta = std::numeric_limits<double>::infinity();
        auto take = [&](std::int64_t stake) {
            const double back = la_partage_ ? static_cast<double>(half_back(stake)) : 0.0;
            theta = std::min(theta, root(static_cast<double>(stake), back, p_win, p_lose, p_zero));
        };
        if (table_.bold) {
            const auto [low, high] = stake_range();
            if (high > 10000) return 0;
            for (std::int64_t s = static_cast<std::int64_t>(low); static_cast<double>(s) <= high; ++s) take(s);
        } else {
            for (std::size_t s = 0; s < table_.size(); ++s) {
                if (table_.followed[s] && !table_.ends[s]) take(table_.stake[s] * amounts_.base);
            }
        }
        return std::isfinite(theta) ? theta : 0;
    }

private:
    static double root(double stake, double back, double p_win, double p_lose, double p_zero) {
        const auto g = [&](double theta) {
            using Long = long double;
            const auto x = static_cast<Long>(theta);
            const auto s = static_cast<Long>(stake), lost = static_cast<Long>(stake - back);
            return static_cast<Long>(p_win) * std::exp(x * s) + static_cast<Long>(p_lose) * std::exp(-x * s) +
                   static_cast<Long>(p_zero) * std::exp(-x * lost) - 1.0L;
        };
        if (!(stake * (p_win - p_lose) - p_zero * (stake - back) < 0)) return 0;
        double high = 1 / stake;
        for (int k = 0; k < 200 && !(g(high) > 0); ++k) high *= 2;
        double low = 0;
        for (int k = 0; k < 80; ++k) {
            const double mid = (low + high) / 2;
            (g(mid) < 0 ? low : high) = mid;
        }
        return low * 0.999;
    }

    static bool within(std::int64_t x) { return x <= kRange && x >= -kRange; }
    [[noreturn]] static void out() {
        throw Refused{"an amount of the session leaves the 2**53 units the walk books exactly"};
    }

    LatticeAmounts amounts_;
    const StateTable& table_;
    bool la_partage_;
    std::unordered_map<std::int64_t, std::int64_t> halves_;
};

// The module's own arithmetic, as walk.cpp's Session books it: the live
// setup's rounding, the stakes doubled and rounded to cents, after a bet
// cents(balance - stake) live or balance - stake in the simulator, after a
// win cents(placed + 2 stake), after a zero placed + cents(stake / 2). The
// table's stakes are 2^k base stakes: the module's stake after k wins.
class ModuleBooks {
public:
    using Balance = Amount;

    ModuleBooks(const SystemWalkInput& input)
        : session_(input.module),
          table_(input.table),
          live_(input.module.rules == Rules::live),
          la_partage_(input.p_zero > 0) {
        if (table_.bold) throw Refused{"bold play has no stakes of the module's own"};
        wins_.resize(table_.size(), 0);
        for (std::size_t s = 0; s < table_.size(); ++s) {
            const std::int64_t k = table_.stake[s];
            if (!table_.followed[s] || table_.ends[s]) continue;
            if (k < 1 || (k & (k - 1)) != 0 || k > (std::int64_t{1} << 60)) {
                throw Refused{"the module's books take stakes of 2^k base stakes only"};
            }
            wins_[s] = std::countr_zero(static_cast<std::uint64_t>(k));
        }
        if (ascendra_engine::value(session_.stakes[0]) < 0) {
            throw Refused{"a negative stake never ends the session by its balance"};
        }
    }

    [[nodiscard]] Balance start() const { return session_.initial; }
    [[nodiscard]] double value(Balance b) const { return ascendra_engine::value(b); }
    [[nodiscard]] std::uint64_t key(Balance b) const { return ascendra_engine::key(value(b)); }
    [[nodiscard]] double floor() const { return value(session_.floor); }
    [[nodiscard]] double initial() const { return value(session_.initial); }
    [[nodiscard]] double base_value() const { return value(session_.stakes[0]); }
    [[nodiscard]] double target() const { return value(session_.target); }
    [[nodiscard]] bool reaches_goal(Balance b) const { return value(b) >= value(session_.target); }
    [[nodiscard]] bool in_profit(Balance b) const { return value(b) > value(session_.initial); }

    [[nodiscard]] std::optional<Bet<Balance>> bet(Balance b, std::size_t state) {
        const double v = value(b);
        if (table_.stops_at_goal && v >= value(session_.target)) return std::nullopt;
        const auto k = static_cast<std::size_t>(wins_[state]);
        const Amount stake = session_.stake(k);
        if (!(v >= session_.threshold(k))) return std::nullopt;  // the module's balance >= floor + stake
        if (live_ && session_.max_stake && !(value(stake) <= value(*session_.max_stake))) return std::nullopt;
        const Amount placed = live_ ? cents(minus(b, stake)) : minus(b, stake);
        const Amount won = cents(plus(placed, plus(stake, stake)));
        const Amount back = cents(half(stake));
        return Bet<Balance>{value(stake), value(stake) - value(back), won, placed, plus(placed, back)};
    }

    [[nodiscard]] std::pair<double, double> stake_range() {
        double low = 0, high = 0;
        bool any = false;
        for (std::size_t s = 0; s < table_.size(); ++s) {
            if (!table_.followed[s] || table_.ends[s]) continue;
            const double stake = value(session_.stake(static_cast<std::size_t>(wins_[s])));
            low = any ? std::min(low, stake) : stake;
            high = any ? std::max(high, stake) : stake;
            any = true;
        }
        if (live_ && session_.max_stake) high = std::min(high, value(*session_.max_stake));
        return {low, high};
    }

    // A bet moves the balance by its stake, booked in floats and rounded to
    // cents: the rounding to cents moves it by at most 0.005 more, and each
    // of the three float operations of a booking at most half an ulp of a
    // value below 2**46, 2**-8 (Amount holds no float beyond): 0.05 covers both.
    [[nodiscard]] double largest_move(double largest_stake) const { return largest_stake + 0.05; }

    // Levels as walk.cpp counts run starts: one per base stake between the
    // floor and the highest balance (and within `reach` of the initial
    // balance), two per base stake with la partage's halves (or one per cent
    // when the halves are not), on cents for live play.
    [[nodiscard]] double levels(double largest_stake, double reach) {
        const double s0 = base_value();
        const double top = std::min(std::max(value(session_.target), initial()) + 2 * largest_stake, initial() + reach);
        const double span = top - std::max(floor(), initial() - reach);
        if (!(s0 > 0) || !(span > 0)) return 1;
        double per_stake = 1;
        if (la_partage_) {
            const bool halves = 2 * value(cents(half(session_.stakes[0]))) == s0;
            per_stake = halves ? 2 : std::max(2.0, std::round(s0 * 100));
        }
        double levels = span / s0 * per_stake + 1;
        if (live_) levels = std::min(levels, span * 100 + 1);
        return levels;
    }
    // No edge is claimed for the module's float books: their tails are bounded by the decay alone.
    [[nodiscard]] double edge(double, double, double) const { return 0; }
    [[nodiscard]] double exponential_rate(double, double, double) const { return 0; }
    [[nodiscard]] double profit_level() const { return std::nextafter(initial(), 1e300); }

private:
    Session session_;
    const StateTable& table_;
    bool live_, la_partage_;
    std::vector<int> wins_;  // per state: k, its stake the module's after k wins
};

}  // namespace ascendra_engine
