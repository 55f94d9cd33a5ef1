#include "ascendra_tools/engine/walk_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace ascendra_engine {
namespace {

// Each bound is computed in doubles from sums of nonnegative terms, a few
// roundings each: this factor puts it above its exact value.
constexpr double kAbove = 1 + 1e-10;

}  // namespace

TailBounds tail_bounds(const TailRates& r, const OpenMass& open) {
    if (!(open.mass > 0)) return TailBounds{};
    constexpr double inf = std::numeric_limits<double>::infinity();
    TailBounds t{inf, inf, inf, inf, inf, inf, inf};
    if (r.supermartingale) {
        t.gain = open.room;
        t.first = open.room + open.mass * r.c;
    }
    if (r.supermartingale && r.edge > 0) {
        const double e = r.edge;
        t.wagered = open.room / e;
        t.second = open.room2 + r.s_max * open.room / e + open.mass * r.c * r.c;
        if (r.s_min > 0) {
            t.bets = open.room / (e * r.s_min);
            t.bets2 = (open.room2 + 4 * r.s_max * open.room / e) / (e * e * r.s_min * r.s_min);
            t.cross = open.mark_room / (e * r.s_min);
        }
    }
    if (r.block > 0 && r.decay > 0) {
        const double n = r.block / r.decay;
        const double n2 = r.block * r.block * (2 - r.decay) / (r.decay * r.decay);
        t.bets = std::min(t.bets, open.mass * n);
        t.bets2 = std::min(t.bets2, open.mass * n2);
        t.wagered = std::min(t.wagered, r.s_max * open.mass * n);
        t.gain = std::min(t.gain, r.move * open.mass * n);
        t.first = std::min(t.first, open.reach + r.move * open.mass * n);
        t.second = std::min(t.second, open.reach2 + 2 * r.move * n * open.reach + r.move * r.move * open.mass * n2);
        t.cross = std::min(t.cross, open.mark1 * n);
    }
    for (double* x : {&t.bets, &t.bets2, &t.wagered, &t.gain, &t.first, &t.second, &t.cross}) *x *= kAbove;
    return t;
}

double winning_block(const StateTable& table, double span, double raise) {
    // The runs of wins follow win[]: a state's run is 0 where the session
    // ends, else one more than its successor's; a cycle has no end.
    const std::size_t n = table.size();
    constexpr double none = -1, busy = -2;
    std::vector<double> run(n, none);
    double longest = 0;
    for (std::size_t s = 0; s < n && longest >= 0; ++s) {
        std::vector<std::size_t> path;
        std::size_t t = s;
        while (run[t] == none) {
            if (!table.followed[t] || table.ends[t] || table.win[t] < 0) {
                run[t] = 0;
                break;
            }
            run[t] = busy;
            path.push_back(t);
            t = static_cast<std::size_t>(table.win[t]);
        }
        if (run[t] == busy) {
            longest = -1;  // a cycle of wins
            break;
        }
        for (std::size_t k = path.size(); k-- > 0;) run[path[k]] = run[k + 1 < path.size() ? path[k + 1] : t] + 1;
        longest = std::max(longest, run[s]);
    }
    double block = longest >= 0 ? longest : std::numeric_limits<double>::infinity();
    if (table.stops_at_goal && raise > 0 && span >= 0) block = std::min(block, std::ceil(span / raise) + 1);
    // Bold play's win takes the room X = balance - floor to 2X or to the goal: from X >= s_min the goal
    // comes within log2(span / s_min) + 1 wins.
    if (table.bold && raise > 0 && span > 0) block = std::min(block, std::ceil(std::log2(span / raise)) + 1);
    return std::isfinite(block) ? std::max(block, 1.0) : 0;
}

}  // namespace ascendra_engine
