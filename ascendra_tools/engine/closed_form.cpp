#include "ascendra_tools/engine/closed_form.hpp"

#include "ascendra_tools/engine/mass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ascendra_engine {
namespace {

// A session the closed forms cover, its amounts in quarters: every sum and
// difference of them is exact, and rounding to cents leaves each as it is.
struct Ladder {
    std::int64_t initial, floor, target, base;
    std::int64_t m;      // run starts that afford the base unit
    std::int64_t gain;   // a full run's winnings
    std::size_t k_full;  // the bets of a full run
    bool stops;          // a full run reaches the stop count (else the table limit ends it)
    // In money, and m and K as doubles: the base unit, the initial balance, a full run's winnings.
    double b, I, A, md, K;
};

// The limits of the quarters: below 2^53 every int is exact as a double, and
// below 2^46 (the analysis' bound) so is every float's rounding to cents.
constexpr double kIntLimit = 0x1p53;

// A full run's stakes are b 2^k: past 2^59 no int64 quarter holds them (and
// the check on the highest balance below refuses them well before).
constexpr std::size_t kLongestRun = 60;

std::optional<Ladder> ladder_of(const WalkInput& input, Session& session) {
    if (input.p_zero_back != 0 || session.stop < 1) return std::nullopt;
    const bool any_float =
        !session.initial.is_int() || !session.floor.is_int() || !session.target.is_int() || !session.stakes[0].is_int();
    const double limit = any_float ? numbers::kDoubleBound : kIntLimit;
    const auto initial = quarters(session.initial, limit);
    const auto floor = quarters(session.floor, limit);
    const auto target = quarters(session.target, limit);
    const auto base = quarters(session.stakes[0], limit);
    if (!initial || !floor || !target || !base || *base <= 0) return std::nullopt;
    if (*initial - *floor < *base) return std::nullopt;  // no bet: one state, for the walk

    const std::size_t k_full = session.full_run();
    if (k_full == 0 || k_full >= kLongestRun) return std::nullopt;
    // The stakes double exactly, so a balance that affords the base unit
    // affords every stake of its run: B + b(2^k - 1) >= floor + b 2^k.
    for (std::size_t k = 0; k <= k_full; ++k) {
        const auto stake = quarters(session.stake(k), 4 * limit);
        if (!stake || *stake != (*base << k)) return std::nullopt;
    }
    // The highest balance, I + b (2^K - 1), below the limit (both sides in quarters).
    if (static_cast<double>(*base) * std::ldexp(1.0, static_cast<int>(k_full)) +
            std::fabs(value(session.initial)) * 4 >=
        4 * limit) {
        return std::nullopt;
    }
    Ladder s{*initial,
             *floor,
             *target,
             *base,
             (*initial - *floor) / *base,
             (*base << k_full) - *base,
             k_full,
             static_cast<long long>(k_full) >= session.stop,
             0,
             0,
             0,
             0,
             0};
    s.b = value(session.stakes[0]);
    s.I = value(session.initial);
    s.A = static_cast<double>(s.gain) / 4;
    s.md = static_cast<double>(s.m);
    s.K = static_cast<double>(k_full);
    return s;
}

// The number of runs a session plays before it ends is geometric: each run
// ends it with probability q (all of its bets won), and after m lost runs the
// floor ends it.
struct Geometric {
    double q, log_r;  // log(1 - q)

    explicit Geometric(double q_) : q(q_), log_r(std::log1p(-q_)) {}

    // (1 - q)^n
    [[nodiscard]] double power(double n) const {
        if (n == 0) return 1.0;
        if (q >= 1) return 0.0;
        return std::exp(n * log_r);
    }
    // P(a <= runs lost < b): q * sum of (1 - q)^j over [a, b)
    [[nodiscard]] double between(double a, double b) const {
        if (b <= a) return 0.0;
        if (q >= 1) return a == 0 ? 1.0 : 0.0;
        return power(a) * -std::expm1((b - a) * log_r);
    }
    // the sum of (1 - q)^j over [0, n)
    [[nodiscard]] double count(double n) const {
        if (q == 0) return n;
        return between(0, n) / q;
    }
};

// The runs of one session: r_m = (1 - q)^m, the probability the floor ends
// it, and ended = 1 - r_m, that a run won in full does.
struct Runs {
    Geometric g;
    double r_m, ended;

    Runs(const Ladder& s, double p_win)
        : g(std::pow(p_win, s.K)), r_m(g.power(s.md)), ended(-std::expm1(s.md * g.log_r)) {}
};

// The figures with no term at all: exactly zero.
using Zeros = std::array<bool, figure_count>;

// A run that ends after j lost runs ends at I - j b + A: a success while j is
// small enough, a profit while j < 2^K - 1, a tie at j = 2^K - 1.
void probabilities(const Ladder& s, const Runs& runs, WalkResult& result, Zeros& zero) {
    auto& f = result.figures;
    const std::int64_t reach = s.initial + s.gain - s.target;
    const double successes = reach < 0 ? 0.0 : std::min(s.md, static_cast<double>(reach / s.base) + 1);
    const double profits = std::min(s.md, static_cast<double>((std::int64_t{1} << s.k_full) - 1));
    const bool floor_success = s.initial - s.m * s.base >= s.target;
    f[f_success] = runs.g.between(0, successes) + (floor_success ? runs.r_m : 0.0);
    zero[f_success] = successes == 0 && !floor_success;
    f[f_profit] = runs.g.between(0, profits);
    zero[f_profit] = profits == 0;
    f[f_stop] = s.stops ? runs.ended : 0.0;
    zero[f_stop] = !s.stops;
    f[f_floor] = s.stops ? runs.r_m : 1.0;
    f[f_won] = f[f_stop];
    zero[f_won] = zero[f_stop];
    f[f_lost] = runs.r_m;
    if (!s.stops) {
        const double tie = static_cast<double>((std::int64_t{1} << s.k_full) - 1);
        const bool ties = tie < s.md;
        f[f_tied] = ties ? runs.g.between(tie, tie + 1) : 0.0;
        zero[f_tied] = !ties;
        f[f_table_limit] = ties ? runs.g.between(0, tie) + runs.g.between(tie + 1, s.md) : runs.ended;
    } else {
        zero[f_tied] = zero[f_table_limit] = true;
    }
}

// The expectations over the runs played, each run's its sum over its bets.
void expectations(const Ladder& s, const Runs& runs, double p, WalkResult& result) {
    auto& f = result.figures;
    double per_run_bets = 0, per_run_wagered = 0, reach_k = 1;
    for (std::size_t k = 0; k < s.k_full; ++k) {
        per_run_bets += reach_k;
        per_run_wagered += reach_k * s.b * std::ldexp(1.0, static_cast<int>(k));
        reach_k *= p;
    }
    const double played = runs.g.count(s.md);  // expected runs played
    f[f_bets] = played * per_run_bets;
    f[f_wagered] = played * per_run_wagered;
    // Each bet returns 2p - 1 per unit staked on average, and no rounding
    // changes that here: the profit is (2p - 1) times the amount wagered.
    f[f_mean] = played * s.b * std::expm1(s.K * std::log1p(2 * p - 1));
}

// The rounding of the closed forms, in units u = 2^-53, figure by figure.
// pow, log1p, exp and expm1 are taken within one ulp (2 u) each, as glibc
// and the other platforms' libraries give them; argument = max(1, m
// |log(1 - q)|) bounds every n |log(1 - q)| a figure raises 1 - q to.
// - q = p^K: 2 (K = 1: exact). log(1 - q): 2, and q's error times its
//   condition q / ((1 - q) |log(1 - q)|), at most 2.5 while q <= 0.8: so
//   n log(1 - q), its product's rounding too, is within 8 of its size;
// - (1 - q)^n = exp(n log(1 - q)): 8 n |log(1 - q)| + 2; -expm1(n log(1 -
//   q)): 10 (expm1's condition is at most 1 below 0); a `between`, their
//   product: 8 argument + 13; a probability, at most two summed: + 14;
// - the runs played (-expm1 over q): 13; a run's sum over its K bets: 2 K
//   (K - 1 products of p, K sums); the bets and the amount wagered, a
//   product or two more: 2 K + 15; the mean's (2p)^K - 1 = expm1(K
//   log1p(2p - 1)): 3 K + 8 more (2p - 1 is exact from p = 1/4 up, and
//   below, its rounding moves (2p)^K - 1 by K u at most);
// - the variance: free and weight, 15 and 8 argument + 26, so their
//   difference within (8 argument + 41) x free, which relative to it is
//   that x the cancellation; with m q >= 8 the mean of J, `between` and the
//   two parts' products add 14 at most (the direct sums and the formula
//   where it cancels further: below, beside them).
// 8 argument + 8 K + 64 covers each (K >= 1). It is capped at 2^51 (a
// relative bound of 1/2): past n |log(1 - q)| = 746 a power underflows to 0
// and its exact value is below 1e-323, so no figure's true error comes near
// what 8 x 746 + 8 K + 64 roundings give.
constexpr double kPerArgument = 8;
constexpr double kPerBet = 8;
constexpr double kOperations = 64;
constexpr double kDeepest = 0x1p51;

// The depth of roundings that bounds every figure but the variance's.
double rounding_depth(const Ladder& s, const Runs& runs) {
    const double argument = std::max(1.0, s.md * std::fabs(runs.g.log_r));
    return std::min(kPerArgument * argument + kPerBet * s.K + kOperations, kDeepest);
}

// Past these the mean and variance of the lost runs come from their formulas:
// once m q >= 8 the floor's weight (1 - q)^m <= e^-8 leaves the formula's
// variance a difference that cancels at most 1.03 of it; past 2^22 runs the
// direct sum would take too long.
constexpr double kFormulaRuns = 8;
constexpr double kLongestSum = 0x1p22;

// J, the runs lost before a run won in full ends the session (J < m): its
// mean and variance; from the formulas, the terms they are differences of.
struct LostRuns {
    double mean = 0, variance = 0;
    bool formula = false;
    double mean_terms = 0, variance_terms = 0, free = 0;  // the terms' sizes summed; free alone
    double depth = 0;                                     // the direct sums': the variance's, relative
};

// J is geometric, cut at m: E[J] = r / q - m r_m / ended and Var[J] = r / q^2
// - m^2 r_m / ended^2.
LostRuns lost_runs_by_formula(const Ladder& s, const Runs& runs) {
    const double q = runs.g.q, md = s.md, r = 1 - q;
    const double weight = md * md * runs.r_m / (runs.ended * runs.ended);
    const double first = r / q, second = md * runs.r_m / runs.ended;
    LostRuns j;
    j.mean = first - second;
    j.free = r / (q * q);
    j.variance = j.free - weight;
    j.formula = true;
    j.mean_terms = first + second;
    j.variance_terms = j.free + weight;
    return j;
}

// A Mass rounding, in double units.
constexpr double kMassUnits = kMassUnit / kUnit;

// The rest of the profit's variance from the direct sums, in units of
// their bound e (at least the closed forms' own, and u below e / 64): the
// first part, ended b^2 Var[J], takes ended's e and three roundings more
// than Var[J]; in the other, E[J] = S1 / S0 is within 2 e + u, so `between`
// within 2 e + 4 u (b E[J] <= b (m - E[J]) <= between: the weights fall),
// its square 4 e + 9 u, and ended r_m and the products 2 e + 2 u more: 7 e;
// the sum of the two parts and the conversions to double, a rounding each.
// 9 covers both parts.
constexpr double kSummedParts = 9;

// Few runs, or nearly uniform ones: the weighted sums of 1, j and j^2
// directly, in Mass. Each term is (1 - q)^j, within `depth`, times j or j^2
// (exact) with one rounding, then at most m sums; the quotients, the square
// and the difference take four Mass roundings more: with e =
// relative_rounding(depth + (m + 5) Mass units), S2 / S0 is within 2 e and
// (S1 / S0)^2 within 4 e, so Var[J], their difference, within 2 e E[J^2] +
// 4 e E[J]^2 <= 6 e E[J^2], and the profit's variance within (6 E[J^2] /
// Var[J] + 9) e of itself.
constexpr double kSecondMoment = 6;
LostRuns lost_runs_summed(const Ladder& s, const Runs& runs, double depth) {
    Mass total = 0, first = 0, second = 0;
    for (std::int64_t k = 0; k < s.m; ++k) {
        const auto kd = static_cast<Mass>(k);
        const auto weight = static_cast<Mass>(runs.g.power(static_cast<double>(k)));
        total += weight;
        first += weight * kd;
        second += weight * (kd * kd);
    }
    const Mass mean = first / total, square = second / total;
    const Mass variance = square - mean * mean;
    LostRuns j;
    j.mean = static_cast<double>(mean);
    j.variance = static_cast<double>(std::max(variance, Mass{0}));
    const double sums = depth + (s.md + 5) * kMassUnits;
    // m = 1: J is 0, its variance exactly 0.
    const double spread = second == 0    ? kSummedParts
                          : variance > 0 ? kSecondMoment * static_cast<double>(square / variance) + kSummedParts
                                         : kNoRelativeBound;
    j.depth = std::min(sums * spread, kNoRelativeBound);
    return j;
}

LostRuns lost_runs(const Ladder& s, const Runs& runs, double depth) {
    if (runs.g.q >= 1) return LostRuns{};
    if (s.md * runs.g.q >= kFormulaRuns || s.md > kLongestSum) return lost_runs_by_formula(s, runs);
    return lost_runs_summed(s, runs, depth);
}

// The variance's error: relative, the depth that bounds it (with the
// formulas, the depth times the cancellation: the size of the terms it is a
// difference of, over it), or, where the formula cancels past what that can
// carry (m q < 8: past 2^22 runs), absolute.
struct SpreadError {
    double depth = 0;
    double absolute = -1;  // >= 0: the bound
    double variance = 0;   // as computed, not below 0
};

// A product x y computed from x and y off by dx and dy: off by this, before its own rounding.
double product_error(double x, double dx, double y, double dy) {
    return std::fabs(x) * dy + std::fabs(y) * dx + dx * dy;
}

// Where the formula cancels (m q < 8, so past 2^22 runs), its error is
// carried absolute. Each of its terms (r / q, m r_m / ended, free, weight,
// ended, r_m) is within e = relative_rounding(depth) of its value (their
// counts above). Here e is at least 1.01 x 64 u (depth >= 64) and below
// 1e-13 (depth <= 8 x 8.1 + 8 x 59 + 64), so a rounding more, u, is a 64th of
// e, and a few of them with their cross terms fit in one e more:
// - the mean of J, a difference: its terms' errors and its rounding;
// - `between` = A + b (m - mean): b times the mean's error, and three
//   roundings, each u times at most A + b (m + |mean|);
// - ended b^2 within e + 2 u and the cross term: 2 e; ended r_m: 3 e;
// - each product and the square: its factors' errors and its rounding; the
//   sum of the two parts: its rounding, u of the e |variance| added, the
//   rest room for the square root's.
double formula_error(const Ladder& s, const Runs& runs, const LostRuns& j, double between, double variance, double e) {
    const double mean_error = e * (j.mean_terms + std::fabs(j.mean));
    const double between_error = s.b * mean_error + e * (s.A + s.b * (s.md + std::fabs(j.mean)));
    const double variance_error = e * (j.variance_terms + std::fabs(j.variance));
    const double parts = runs.ended * s.b * s.b;
    const double spread =
        product_error(parts, 2 * e * parts, j.variance, variance_error) + e * parts * std::fabs(j.variance);
    const double square = between * between;
    const double square_error = (2 * std::fabs(between) + between_error) * between_error + e * square;
    const double both = runs.ended * runs.r_m;
    const double gap = product_error(both, 3 * e * both, square, square_error) + e * both * square;
    return spread + gap + e * std::fabs(variance);
}

// The profit is A - b J when a run ends the session after J lost runs
// (J < m), and -m b at the floor: the variance of the two parts plus the
// variance between them, every term nonnegative.
SpreadError profit_spread(const Ladder& s, const Runs& runs, double depth, WalkResult& result) {
    const LostRuns j = lost_runs(s, runs, depth);
    const double between = s.A + s.b * (s.md - j.mean);
    const double variance = runs.ended * s.b * s.b * j.variance + runs.ended * runs.r_m * between * between;
    SpreadError error;
    error.variance = std::max(variance, 0.0);
    result.figures[f_sd] = std::sqrt(error.variance);
    error.depth = depth;
    if (!j.formula) {
        error.depth = std::max(depth, j.depth);
    } else if (s.md * runs.g.q >= kFormulaRuns) {
        error.depth = depth * std::max(1.0, j.variance > 0 ? j.free / j.variance : kNoRelativeBound);
    } else {
        error.absolute = formula_error(s, runs, j, between, variance, relative_rounding(depth));
    }
    return error;
}

// Each figure's value when it is good to the tolerance, else its bound; the
// standard deviation's error is carried on the variance.
void bound_figures(const WalkInput& input, double depth, const SpreadError& spread, const Zeros& zero,
                   WalkResult& result) {
    auto& f = result.figures;
    const bool absolute = spread.absolute >= 0;
    result.rounding_bound = relative_rounding(spread.depth);
    for (std::size_t i = 0; i < figure_count; ++i) {
        const double rel = i == f_sd ? result.rounding_bound : relative_rounding(depth);
        if (zero[i]) {
            f[i] = 0;
        } else if (i == f_sd && absolute) {
            if (!(spread.absolute <= input.tolerance * spread.variance) || !(f[i] >= kSmallestMass)) {
                result.bounds[i] = std::max(std::sqrt(spread.variance + spread.absolute), kSmallestMass);
            }
        } else if (!(std::fabs(f[i]) >= kSmallestMass) || rel > input.tolerance) {
            // Too small to carry (a power of 1 - q past the double range), or not exact enough.
            result.bounds[i] = std::max(std::fabs(f[i]) * (1 + rel), kSmallestMass);
        }
    }
}

// The run starts a walk would carry (those with probability above the
// smallest mass: (1 - q)^j >= kSmallestMass), each of K + 1 states, and the
// floor's; the budget of one run start's figures at least, as for any walk.
void count_states(const WalkInput& input, const Ladder& s, const Runs& runs, WalkResult& result) {
    const double q = runs.g.q, log_r = runs.g.log_r;
    const double carried = q >= 1       ? 1.0
                           : log_r == 0 ? s.md
                                        : std::min(s.md, std::ceil(std::log(kSmallestMass) / log_r));
    result.states = static_cast<std::size_t>(carried) * (s.k_full + 1) + 1;
    result.estimated_states = result.states;
    result.run_starts = static_cast<std::size_t>(carried) + 1;
    check_budget(kBytesPerRunStart + kBytesPerFinalBalance, input.byte_budget, result.states);
}

// The final balances, by increasing balance: the floor's, then a run won in
// full after j lost runs, for each j whose probability q (1 - q)^j reaches
// kListedMass; the rest is the tail's mass.
void list_distribution(const WalkInput& input, const Ladder& s, const Runs& runs, WalkResult& result) {
    const double q = runs.g.q, md = s.md;
    double listed = md;
    if (q > 0 && q < 1) {
        const double cut = std::ceil((std::log(kListedMass) - std::log(q)) / runs.g.log_r);
        listed = std::clamp(cut, 0.0, md);
    }
    if (q == 0) listed = 0;
    check_budget((listed + 1) * kBytesPerFinalBalance, input.byte_budget,
                 static_cast<std::size_t>(listed) * (s.k_full + 1) + 1);
    const auto count = static_cast<std::size_t>(listed);
    result.balances.reserve(count + 1);
    result.masses.reserve(count + 1);
    if (runs.r_m >= kSmallestMass) {
        result.balances.push_back(static_cast<double>(s.initial - s.m * s.base) / 4);
        result.masses.push_back(runs.r_m);
    } else {
        result.tail_mass += runs.r_m;
    }
    for (std::size_t i = count; i-- > 0;) {
        const double j = static_cast<double>(i);
        result.balances.push_back(s.I - j * s.b + s.A);
        result.masses.push_back(runs.g.between(j, j + 1));
    }
    result.tail_mass += runs.g.between(listed, md);
}

}  // namespace

std::optional<WalkResult> closed_form(const WalkInput& input, Session& session) {
    const std::optional<Ladder> ladder = ladder_of(input, session);
    if (!ladder) return std::nullopt;
    const Ladder& s = *ladder;
    const Runs runs(s, input.p_win);
    WalkResult result;
    result.closed_form = true;
    result.sweeps = 1;
    Zeros zero{};
    probabilities(s, runs, result, zero);
    expectations(s, runs, input.p_win, result);
    const double depth = rounding_depth(s, runs);
    const SpreadError spread = profit_spread(s, runs, depth, result);
    bound_figures(input, depth, spread, zero, result);
    count_states(input, s, runs, result);
    if (input.distribution) list_distribution(input, s, runs, result);
    return result;
}

}  // namespace ascendra_engine
