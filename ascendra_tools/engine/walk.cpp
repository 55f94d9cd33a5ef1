#include "ascendra_tools/engine/walk.hpp"

#include "ascendra_tools/engine/mass.hpp"
#include "ascendra_tools/engine/module_books.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace ascendra_engine {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Final balances less likely than this are left out of the distribution
// (their sum is given): no quantile and no printed digit can feel them.
constexpr double kListedMass = 1e-20;

// How a session ends: the tests of the close, in their order.
struct Ending {
    bool success, profit, stop_reached;
    Word word;
};

Ending classify(Session& session, Amount balance, std::size_t wins) {
    const double v = value(balance);
    const double initial = value(session.initial);
    Ending ending{};
    ending.stop_reached = static_cast<long long>(wins) >= session.stop;
    ending.success = v >= value(session.target);
    ending.profit = v > initial;
    ending.word = table_limit;
    if (ending.stop_reached) {
        ending.word = won;
    } else if (value(minus(balance, session.stake(wins))) < value(session.floor) && v != initial) {
        ending.word = lost;
    } else if (v == initial) {
        ending.word = tied;
    }
    return ending;
}

void check_budget(double bytes, std::size_t budget, std::size_t states_needed) {
    if (bytes > static_cast<double>(budget)) {
        throw BudgetExceeded{states_needed, static_cast<std::size_t>(std::min(bytes, 1e18))};
    }
}

// ---------------------------------------------------------------------------
// The closed forms: exact amounts, every lost run one base unit lower.

// An amount in quarters, when it is a whole number of them below `limit`:
// then every sum and difference the session forms is exact, and rounding to
// cents leaves it as it is.
std::optional<std::int64_t> quarters(Amount a, double limit) {
    const double x = value(a);
    if (!(std::fabs(x) < limit)) return std::nullopt;
    if (a.is_int()) return a.int_value() * 4;
    const double scaled = x * 4.0;  // exact
    if (scaled != std::floor(scaled)) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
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

std::optional<WalkResult> closed_form(const WalkInput& input, Session& session) {
    if (input.p_zero_back != 0 || session.stop < 1) return std::nullopt;
    const bool any_float =
        !session.initial.is_int() || !session.floor.is_int() || !session.target.is_int() || !session.stakes[0].is_int();
    const double limit = any_float ? numbers::kDoubleBound : 0x1p53;
    const auto initial = quarters(session.initial, limit);
    const auto floor = quarters(session.floor, limit);
    const auto target = quarters(session.target, limit);
    const auto base = quarters(session.stakes[0], limit);
    if (!initial || !floor || !target || !base || *base <= 0) return std::nullopt;
    if (*initial - *floor < *base) return std::nullopt;  // no bet: one state, for the walk
    const std::int64_t m = (*initial - *floor) / *base;  // run starts that afford the base unit

    const std::size_t k_full = session.full_run();
    if (k_full == 0 || k_full >= 60) return std::nullopt;
    // The stakes double exactly, so a balance that affords the base unit
    // affords every stake of its run: B + b(2^k - 1) >= floor + b 2^k.
    for (std::size_t k = 0; k <= k_full; ++k) {
        const auto stake = quarters(session.stake(k), 4 * limit);
        if (!stake || *stake != (*base << k)) return std::nullopt;
    }
    if (static_cast<double>(*base) * std::ldexp(1.0, static_cast<int>(k_full)) +
            std::fabs(value(session.initial)) * 4 >=
        4 * limit) {
        return std::nullopt;
    }
    const std::int64_t gain = (*base << k_full) - *base;  // a full run's winnings, in quarters
    const auto K = static_cast<double>(k_full);
    const bool stops = static_cast<long long>(k_full) >= session.stop;
    const double b = value(session.stakes[0]);
    const double I = value(session.initial);
    const double A = static_cast<double>(gain) / 4;
    const auto md = static_cast<double>(m);

    const double p = input.p_win;
    const Geometric runs(std::pow(p, K));
    const double q = runs.q;
    const double r_m = runs.power(md);                  // the floor
    const double ended = -std::expm1(md * runs.log_r);  // 1 - r_m, a run won in full
    // A run that ends after j lost runs ends at I - j b + A: a success while
    // j is small enough, a profit while j < 2^K - 1, a tie at j = 2^K - 1.
    const std::int64_t reach = *initial + gain - *target;
    const double successes = reach < 0 ? 0.0 : std::min(md, static_cast<double>(reach / *base) + 1);
    const double profits = std::min(md, static_cast<double>((std::int64_t{1} << k_full) - 1));
    const bool floor_success = *initial - m * *base >= *target;

    WalkResult result;
    result.closed_form = true;
    result.sweeps = 1;
    auto& f = result.figures;
    std::array<bool, figure_count> zero{};  // no term at all: exactly zero
    f[f_success] = runs.between(0, successes) + (floor_success ? r_m : 0.0);
    zero[f_success] = successes == 0 && !floor_success;
    f[f_profit] = runs.between(0, profits);
    zero[f_profit] = profits == 0;
    f[f_stop] = stops ? ended : 0.0;
    zero[f_stop] = !stops;
    f[f_floor] = stops ? r_m : 1.0;
    f[f_won] = f[f_stop];
    zero[f_won] = zero[f_stop];
    f[f_lost] = r_m;
    if (!stops) {
        const double tie = static_cast<double>((std::int64_t{1} << k_full) - 1);
        const bool ties = tie < md;
        f[f_tied] = ties ? runs.between(tie, tie + 1) : 0.0;
        zero[f_tied] = !ties;
        f[f_table_limit] = ties ? runs.between(0, tie) + runs.between(tie + 1, md) : ended;
    } else {
        zero[f_tied] = zero[f_table_limit] = true;
    }
    double per_run_bets = 0, per_run_wagered = 0, reach_k = 1;
    for (std::size_t k = 0; k < k_full; ++k) {
        per_run_bets += reach_k;
        per_run_wagered += reach_k * b * std::ldexp(1.0, static_cast<int>(k));
        reach_k *= p;
    }
    const double played = runs.count(md);  // expected runs played
    f[f_bets] = played * per_run_bets;
    f[f_wagered] = played * per_run_wagered;
    // Each bet returns 2p - 1 per unit staked on average, and no rounding
    // changes that here: the profit is (2p - 1) times the amount wagered.
    f[f_mean] = played * b * std::expm1(K * std::log1p(2 * p - 1));
    zero[f_bets] = zero[f_wagered] = zero[f_mean] = false;

    // The profit is A - b J when a run ends the session after J lost runs
    // (J < m), and -m b at the floor: the variance of the two parts plus the
    // variance between them, every term nonnegative.
    double mean_j = 0, var_j = 0, cancellation = 1;
    if (q >= 1) {
        mean_j = var_j = 0;
    } else if (md * q >= 8 || md > 0x1p22) {
        const double r = 1 - q;
        const double weight = md * md * r_m / (ended * ended);
        mean_j = r / q - md * r_m / ended;
        const double free = r / (q * q);
        var_j = free - weight;
        cancellation = var_j > 0 ? free / var_j : 1e300;
    } else {
        // Few runs, or nearly uniform ones: the weighted sums directly.
        double total = 0, weight = 1;
        for (std::int64_t j = 0; j < m; ++j) {
            const double jd = static_cast<double>(j);
            total += weight;
            const double delta = jd - mean_j;
            mean_j += weight / total * delta;
            var_j += weight * delta * (jd - mean_j);
            weight = runs.power(jd + 1);
        }
        var_j = total > 0 ? var_j / total : 0;
    }
    const double between = A + b * (md - mean_j);
    const double variance = ended * b * b * var_j + ended * r_m * between * between;
    f[f_sd] = std::sqrt(variance);

    // exp and expm1 of arguments up to m |log(1 - q)| in size carry the
    // rounding of their argument, relative to that argument.
    const double argument = std::max(1.0, md * std::fabs(runs.log_r));
    const double depth = 8 * argument + 8 * K + 64;
    result.rounding_bound = relative_rounding(depth * std::max(1.0, cancellation));
    for (std::size_t i = 0; i < figure_count; ++i) {
        const double rel = i == f_sd ? result.rounding_bound : relative_rounding(depth);
        if (zero[i]) {
            f[i] = 0;
        } else if (!(std::fabs(f[i]) >= kSmallestMass) || rel > input.tolerance) {
            // Too small to carry (a power of 1 - q past the double range), or not exact enough.
            result.bounds[i] = std::max(std::fabs(f[i]) * (1 + rel), kSmallestMass);
        }
    }

    // The run starts with probability left, and the distribution.
    const double carried = q >= 1            ? 1.0
                           : runs.log_r == 0 ? md
                                             : std::min(md, std::ceil(std::log(kSmallestMass) / runs.log_r));
    result.states = static_cast<std::size_t>(carried) * (k_full + 1) + 1;
    result.estimated_states = result.states;
    result.run_starts = static_cast<std::size_t>(carried) + 1;
    // One run start's figures at least, as for any walk.
    check_budget(kBytesPerRunStart + kBytesPerFinalBalance, input.byte_budget, result.states);
    if (input.distribution) {
        double listed = md;
        if (q > 0 && q < 1) {
            const double cut = std::ceil((std::log(kListedMass) - std::log(q)) / runs.log_r);
            listed = std::clamp(cut, 0.0, md);
        }
        if (q == 0) listed = 0;
        check_budget((listed + 1) * kBytesPerFinalBalance, input.byte_budget,
                     static_cast<std::size_t>(listed) * (k_full + 1) + 1);
        const auto count = static_cast<std::size_t>(listed);
        result.balances.reserve(count + 1);
        result.masses.reserve(count + 1);
        if (r_m >= kSmallestMass) {
            result.balances.push_back(static_cast<double>(*initial - m * *base) / 4);
            result.masses.push_back(r_m);
        } else {
            result.tail_mass += r_m;
        }
        for (std::size_t i = count; i-- > 0;) {
            const double j = static_cast<double>(i);
            result.balances.push_back(I - j * b + A);
            result.masses.push_back(runs.between(j, j + 1));
        }
        result.tail_mass += runs.between(listed, md);
    }
    return result;
}

// ---------------------------------------------------------------------------
// The walk over run starts.

// The thresholds below which probability is dropped, from the smallest up:
// a larger one keeps the walk within its budget at the cost of the tail's
// figures (then given as bounds).
constexpr std::array<double, 7> kThresholds{1e-300, 1e-200, 1e-120, 1e-80, 1e-50, 1e-35, 1e-25};

class Walker {
    struct Edge {
        Amount balance;
        std::uint32_t index;  // its run start, once it has one
        Mass weight;
    };

public:
    // `least`: the smallest probability carried, whatever the budget allows.
    Walker(const WalkInput& input, Hooks& hooks, Session& session, double least)
        : input_(input),
          hooks_(hooks),
          session_(session),
          p_lose_(1.0 - input.p_win - input.p_zero_back),
          least_(least) {}

    WalkResult run() {
        const Amount start = session_.initial;
        const double s0 = value(session_.stakes[0]);
        if (session_.plays_on(value(start), 0) && s0 < 0) {
            throw Refused{"a negative stake never ends the session by its balance"};
        }
        choose_threshold(start, s0);
        result_.estimated_states = states_for(expected_);
        current_from_ = value(start);

        const std::uint32_t first = run_start(start);
        pending_[first] = Mass{1};
        push(first);
        for (;;) {
            ++result_.sweeps;
            sweep();
            double moving = 0;
            for (std::size_t i = 0; i < carry_.size(); ++i) moving += static_cast<double>(carry_[i]);
            moving_ = moving;
            if (moving == 0 || settled() || result_.steps >= input_.work_limit) break;
            for (std::uint32_t i = 0; i < carry_.size(); ++i) {
                if (carry_[i] > 0) {
                    pending_[i] += std::exchange(carry_[i], Mass{0});
                    pending_depth_[i] = std::max(pending_depth_[i], carry_depth_[i]) + 1;
                    carry_depth_[i] = 0;
                    push(i);
                }
            }
        }
        if (drifts_ && !projected_) result_.estimated_states = states_for(static_cast<double>(balance_.size()));
        finish();
        return std::move(result_);
    }

private:
    // How many run starts the walk will meet: one per base unit between the
    // start and the floor (two with la partage halves), on cents for live
    // play, but no deeper than the probability reaches above `threshold`.
    double levels_for(double threshold) const {
        const double span = value(session_.initial) - value(session_.floor);
        const double s0 = value(session_.stakes[0]);
        if (!(s0 > 0) || !(span > 0)) return 1;
        double levels = (span / s0) * lattice_ + 1;
        if (session_.rules == Rules::live) levels = std::min(levels, span * 100 + 1);
        // Each run ends the session with probability p^K, so the probability
        // left after j runs falls like (1 - p^K)^j.
        const double q = std::pow(input_.p_win, static_cast<double>(k_full_));
        if (q > 0 && q < 1) levels = std::min(levels, std::log(threshold) / std::log1p(-q) * lattice_ + 1);
        // A zero on the last stake of a full run climbs b (2^(K-2) - 1): the
        // run starts above the start reach as high as such climbs keep
        // probability, each one the run's likeliest way up rather than a
        // loss or the end.
        if (input_.p_zero_back > 0 && k_full_ >= 3) {
            const double climb = std::pow(input_.p_win, static_cast<double>(k_full_ - 1)) * input_.p_zero_back;
            const double ratio = climb / (climb + q + p_lose_);
            const double jump = (std::ldexp(1.0, static_cast<int>(k_full_) - 2) - 1) * lattice_;
            levels += jump * std::log(threshold) / std::log(ratio);
        }
        return levels;
    }

    double rung_threshold() const { return std::max(least_, kThresholds[rung_]); }

    std::size_t states_for(double run_starts) const {
        const auto per_run = static_cast<double>(std::min<long long>(std::max<long long>(session_.stop, 0), 60)) + 1;
        return static_cast<std::size_t>(std::min(run_starts * per_run, 1e18));
    }

    double capacity() const {
        return static_cast<double>(input_.byte_budget) / static_cast<double>(kBytesPerRunStart + kBytesPerFinalBalance);
    }

    // The smallest probability carried: the smallest a double holds well,
    // or larger when the walk would not fit its budget otherwise.
    void choose_threshold(Amount start, double s0) {
        k_full_ = session_.plays_on(value(start), 0) ? session_.full_run() : 0;
        can_stop_ = session_.rules == Rules::simulator || !session_.max_stake ||
                    static_cast<long long>(session_.full_run()) >= session_.stop;
        exact_books_ = books_exactly();
        lattice_ = 1;
        if (input_.p_zero_back > 0 && s0 > 0) {
            // Half stakes that are halves put the run starts on half units;
            // others (round(0.125, 2) = 0.12) fill every cent of the span.
            const bool halves = 2 * value(cents(half(session_.stakes[0]))) == s0;
            lattice_ = halves ? 2 : std::max(2.0, std::round(s0 * 100));
        }
        drifts_ = !quarters(start, numbers::kDoubleBound) || !quarters(session_.stakes[0], numbers::kDoubleBound);
        if (session_.rules == Rules::live) drifts_ = false;  // every balance is on cents
        step_ = s0 > 0 ? s0 / lattice_ : 1;
        while (rung_ + 1 < kThresholds.size() && levels_for(rung_threshold()) > capacity()) ++rung_;
        threshold_ = rung_threshold();
        expected_ = levels_for(threshold_);
        check_budget(expected_ * (kBytesPerRunStart + kBytesPerFinalBalance), input_.byte_budget,
                     states_for(expected_));
        check_state_limit(expected_);
    }

    void check_state_limit(double run_starts) const {
        const std::size_t states = states_for(run_starts);
        if (input_.state_limit > 0 && states > input_.state_limit) throw StateLimitExceeded{states, result_.states};
    }

    // Float amounts that no rounding brings back to cents meet a run start
    // per balance their sums actually reach, many per level, and more the
    // longer the chains of losses the threshold lets through. The walk
    // counts those it meets per level of descent, projects the total once
    // the count per level has settled (or takes its own count when it ends
    // first), and carries less of the tail (a larger threshold) whenever the
    // projection would not fit.
    void project() {
        const double count = static_cast<double>(balance_.size());
        const double levels = (value(session_.initial) - current_from_) / step_;
        if (result_.sweeps == 1 && levels - sample_levels_ >= 32) {
            density_ = (count - sample_count_) / (levels - sample_levels_);
            sample_levels_ = levels;
            sample_count_ = count;
            const double projected = count + density_ * std::max(0.0, levels_for(threshold_) - levels);
            // The count per level grows as the chains lengthen: past the limit even at today's, refuse now.
            check_state_limit(projected);
            // A chain of n losses in a row keeps p_lose^n of its probability.
            const double chain = p_lose_ > 0 && p_lose_ < 1 ? std::log(threshold_) / std::log(p_lose_) : 1;
            if (drifts_ && !projected_ && levels - mark_levels_ >= chain + 64) {
                projected_ = true;
                expected_ = projected;
                result_.estimated_states = states_for(expected_);
            }
            if (projected > capacity() && rung_ + 1 < kThresholds.size()) {
                ++rung_;
                threshold_ = rung_threshold();
                mark_levels_ = levels;
            }
        }
        if (input_.state_limit > 0 && states_for(count) > input_.state_limit) {  // past it already
            check_state_limit(std::max(expected_, count + density_ * std::max(0.0, levels_for(threshold_) - levels)));
        }
        if (count > capacity()) {
            const double needed = std::max({expected_, count, count + density_ * (levels_for(threshold_) - levels)});
            throw BudgetExceeded{states_for(needed), static_cast<std::size_t>(std::min(needed, 1e15)) *
                                                         (kBytesPerRunStart + kBytesPerFinalBalance)};
        }
    }

    // Amounts on quarters and stakes that double (and halve, for la partage)
    // exactly: no booking rounds, so each bet returns 2p - 1 + z / 2 per unit
    // staked on average, and so does the whole session.
    bool books_exactly() {
        const auto initial = quarters(session_.initial, numbers::kDoubleBound);
        const auto floor = quarters(session_.floor, numbers::kDoubleBound);
        const auto base = quarters(session_.stakes[0], numbers::kDoubleBound);
        if (!initial || !floor || !base || *base <= 0 || k_full_ == 0 || k_full_ >= 40) return false;
        for (std::size_t k = 0; k <= k_full_; ++k) {
            const Amount stake = session_.stake(k);
            const auto q = quarters(stake, numbers::kDoubleBound / 64);
            if (!q || *q != (*base << k)) return false;
            if (input_.p_zero_back > 0 && k < k_full_) {
                const auto h = quarters(cents(half(stake)), numbers::kDoubleBound);
                if (!h || 2 * *h != *q) return false;
            }
        }
        // The highest balance the walk can meet is far below the bound, so
        // every sum stays on quarters.
        return std::fabs(value(session_.initial)) < numbers::kDoubleBound / 64;
    }

    std::uint32_t run_start(Amount balance) {
        const double v = value(balance);
        auto [where, inserted] = index_.try_emplace(key(v), static_cast<std::uint32_t>(balance_.size()));
        if (inserted) {
            if (balance_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) out_of_range();
            if ((balance_.size() & 1023) == 0) {
                budget(balance_.size() + 1024);
                project();
            }
            balance_.push_back(balance);
            value_.push_back(v);
            pending_.push_back(Mass{0});
            pending_depth_.push_back(0.0);
            carry_.push_back(Mass{0});
            carry_depth_.push_back(0.0);
            queued_.push_back(kIdle);
            plan_of_.push_back(kNone);
        }
        return where->second;
    }

    void budget(std::size_t run_starts) const {
        const double bytes = static_cast<double>(run_starts) * kBytesPerRunStart +
                             static_cast<double>(final_mass_.size()) * kBytesPerFinalBalance +
                             static_cast<double>(plans_.capacity() * sizeof(Plan) + edges_.capacity() * sizeof(Edge));
        check_budget(bytes, input_.byte_budget, states_for(std::max(static_cast<double>(run_starts), expected_)));
    }

    // A start that now has probability waiting joins the sweep: one in the
    // sorted list of starts is found there; a start new in this sweep joins
    // the heap beside it.
    void push(std::uint32_t index) {
        if (queued_[index] != kIdle) return;
        queued_[index] = kInHeap;
        heap_.emplace_back(value_[index], index);
        std::push_heap(heap_.begin(), heap_.end());
    }

    // Probability `mass` (of `depth` roundings) reaches the run start at `balance`, from a run that began at `from`.
    void send(Edge& edge, Mass mass, double depth, double from) {
        if (mass < static_cast<Mass>(threshold_)) {
            dropped_ += static_cast<double>(mass);
            return;
        }
        if (edge.index == kNone) edge.index = run_start(edge.balance);
        const std::uint32_t index = edge.index;
        if (value_[index] < from) {
            pending_[index] += mass;
            pending_depth_[index] = std::max(pending_depth_[index], depth) + 1;
            push(index);
        } else {
            carry_[index] += mass;
            carry_depth_[index] = std::max(carry_depth_[index], depth) + 1;
            result_.went_back_up = true;
        }
    }

    // Every run start with probability waiting, from the highest down. Within
    // a sweep probability only moves down (what goes back up waits for the
    // next sweep), so the starts met in earlier sweeps are read off one list
    // kept in order, highest first, and only the starts new in this sweep
    // need a heap; at its end they join the list.
    void sweep() {
        std::size_t next = 0;
        for (;;) {
            std::uint32_t index = 0;
            if (!heap_.empty() && (next == order_.size() || heap_.front().first > value_[order_[next]])) {
                std::pop_heap(heap_.begin(), heap_.end());
                index = heap_.back().second;
                heap_.pop_back();
                queued_[index] = kIdle;
            } else if (next < order_.size()) {
                index = order_[next++];  // every start above it is done: nothing more can reach it
                if (pending_[index] == 0) continue;
            } else {
                break;
            }
            const Mass mass = std::exchange(pending_[index], Mass{0});
            const double depth = std::exchange(pending_depth_[index], 0.0);
            current_from_ = value_[index];
            if (mass >= static_cast<Mass>(threshold_)) {
                play_run(index, mass, depth);
            } else {
                dropped_ += static_cast<double>(mass);
            }
            if (++ticks_ % 4096 == 0) hooks_.tick(ticks_, static_cast<std::size_t>(expected_));
        }
        const std::size_t known = order_.size();
        for (std::size_t i = known; i < balance_.size(); ++i) {
            order_.push_back(static_cast<std::uint32_t>(i));
            queued_[i] = kListed;
        }
        auto higher = [this](std::uint32_t a, std::uint32_t b) { return value_[a] > value_[b]; };
        const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(known);
        std::sort(middle, order_.end(), higher);
        std::inplace_merge(order_.begin(), middle, order_.end(), higher);
    }

    // A run played once: its figures are linear in the probability that
    // reaches its start. A loss or zero that comes back to the start itself
    // is folded in: the start is visited 1 / (1 - that weight) times.
    struct Plan {
        std::size_t first_edge = 0, edge_count = 0;
        Mass visits = 1;  // per unit of probability reaching the start
        Mass bets = 0, wagered = 0, end_weight = 0;
        double depth = 0;  // roundings in the weights
        std::uint64_t steps = 0;
        std::uint32_t final_index = 0;
        Ending ending{};
    };

    // Plays the run from `index` out and keeps it as a plan.
    std::uint32_t plan_run(std::uint32_t index) {
        const Amount start = balance_[index];
        const double from = value_[index];
        const bool live = session_.rules == Rules::live;
        const bool first_visit = visited_.size() <= index || visited_[index] == 0;
        if (first_visit) {
            if (visited_.size() <= index) visited_.resize(index + 1, 0);
            visited_[index] = 1;
            ++result_.run_starts;
        }
        Plan plan;
        plan.first_edge = edges_.size();
        Mass self = 0;  // the weight that comes back to this start
        Mass out = 0;   // every other weight, summed without a subtraction
        bool merged = false;
        auto edge = [&](Amount target, Mass weight) {
            if (weight == 0) return;
            const std::uint64_t to = key(value(target));
            if (to == key(from)) {
                self += weight;
            } else if (edges_.size() > plan.first_edge && key(value(edges_[plan.first_edge].balance)) == to) {
                // On exact books a loss after any number of wins lands one base stake
                // down, where the first loss does: one edge, sent once per play.
                out += weight;
                edges_[plan.first_edge].weight += weight;
                merged = true;
            } else {
                out += weight;
                edges_.push_back(Edge{target, kNone, weight});
            }
        };
        Amount balance = start;
        Mass reach = 1;
        std::size_t wins = 0;
        while (session_.plays_on(value(balance), wins)) {
            const Amount stake = session_.stakes[wins];
            plan.bets += reach;
            plan.wagered += reach * static_cast<Mass>(value(stake));
            ++plan.steps;
            // The booking of one bet, by the rules' own operations.
            const Amount after_bet = live ? cents(minus(balance, stake)) : minus(balance, stake);
            if (p_lose_ > 0) edge(after_bet, reach * static_cast<Mass>(p_lose_));
            if (input_.p_zero_back > 0)
                edge(plus(after_bet, cents(half(stake))), reach * static_cast<Mass>(input_.p_zero_back));
            balance = cents(plus(after_bet, plus(stake, stake)));
            reach *= static_cast<Mass>(input_.p_win);
            ++wins;
            if (first_visit) ++result_.states;
        }
        if (first_visit) ++result_.states;
        plan.ending = classify(session_, balance, wins);
        seen_[f_success] |= plan.ending.success;
        seen_[f_profit] |= plan.ending.profit;
        seen_[plan.ending.stop_reached ? f_stop : f_floor] = true;
        seen_[f_won + static_cast<std::size_t>(plan.ending.word)] = true;
        plan.final_index = final_of(balance);
        plan.end_weight = reach;
        out += reach;
        plan.edge_count = edges_.size() - plan.first_edge;
        if (self > 0) {
            plan.visits = 1 / out;  // out = 1 - self, with no cancellation
            result_.went_back_up = true;
        }
        // A weight of step k took k + 1 roundings, the share through the
        // start two more; folding a return to the start in, one per term of `out`.
        plan.depth = static_cast<double>(plan.steps) + 4 + (self > 0 ? 2 * static_cast<double>(plan.steps) + 2 : 0) +
                     (merged ? static_cast<double>(plan.steps) : 0);  // the merged edge: one sum per step
        const auto ends = static_cast<double>(plan.end_weight * plan.visits);
        smallest_end_ = std::min(smallest_end_, ends);
        largest_run_ = std::max(largest_run_, static_cast<double>(plan.wagered * plan.visits));
        largest_bets_ = std::max(largest_bets_, static_cast<double>(plan.bets * plan.visits));
        plans_.push_back(plan);
        return static_cast<std::uint32_t>(plans_.size() - 1);
    }

    void play_run(std::uint32_t index, Mass mass, double depth) {
        std::uint32_t plan_index = plan_of_[index];
        const bool keep = input_.p_zero_back > 0 || result_.went_back_up;
        if (plan_index == kNone) {
            plan_index = plan_run(index);
            if (keep) {
                plan_of_[index] = plan_index;
                budget(balance_.size());
            }
        }
        Plan& plan = plans_[plan_index];
        const double from = value_[index];
        const Mass through = mass * plan.visits;
        const double d = depth + plan.depth;
        bets_.add(through * plan.bets, d);
        wagered_.add(through * plan.wagered, d);
        result_.steps += plan.steps;
        for (std::size_t e = plan.first_edge; e < plan.first_edge + plan.edge_count; ++e) {
            send(edges_[e], through * edges_[e].weight, d, from);
        }
        book(plan, through * plan.end_weight, d);
        if (plan_of_[index] == kNone) {
            // Not kept: its edges go, and the next run reuses their room.
            edges_.erase(edges_.begin() + static_cast<std::ptrdiff_t>(plan.first_edge), edges_.end());
            plans_.pop_back();
        }
    }

    std::uint32_t final_of(Amount balance) {
        const double v = value(balance);
        auto [where, inserted] = final_index_.try_emplace(key(v), static_cast<std::uint32_t>(final_mass_.size()));
        if (inserted) {
            final_balance_.push_back(v);
            reach_ = std::max(reach_, std::fabs(v - value(session_.initial)));
            final_mass_.push_back(Sum{});
            if ((final_mass_.size() & 1023) == 0) budget(balance_.size());
        }
        return where->second;
    }

    // The probability `mass` that the session ends this way.
    void book(const Plan& plan, Mass mass, double depth) {
        const Ending& ending = plan.ending;
        if (ending.success) probability_[f_success].add(mass, depth);
        if (ending.profit) probability_[f_profit].add(mass, depth);
        probability_[ending.stop_reached ? f_stop : f_floor].add(mass, depth);
        probability_[f_won + static_cast<std::size_t>(ending.word)].add(mass, depth);
        final_mass_[plan.final_index].add(mass, depth);
    }

    // Every figure settled to the tolerance by what is still moving?
    bool settled() const {
        const double slack = moving_ + dropped_;
        for (std::size_t i = f_success; i <= f_table_limit; ++i) {
            const Sum& s = probability_[i];
            const auto v = static_cast<double>(s.value);
            if (v == 0) continue;  // a bound, unless nothing at all is left
            // What sweeping more cannot settle waits for no sweep.
            const double rounding = rounding_of(s.depth);
            if (rounding + dropped_ / v > 0.9 * input_.tolerance) continue;
            if (rounding + slack / v > input_.tolerance) return false;
        }
        // The expectations: what the unsettled probability can still add.
        const double runs = smallest_end_ > 0 ? 1 / smallest_end_ : 1e300;
        if (slack * runs * largest_bets_ > 0.5 * input_.tolerance * static_cast<double>(bets_.value)) return false;
        if (slack * runs * largest_run_ > 0.5 * input_.tolerance * static_cast<double>(wagered_.value)) return false;
        const double swing = swing_(runs);
        return slack * swing * swing <= 0.5 * input_.tolerance * spread();
    }

    // How far a session can still move its balance, at most, from the balances met.
    double swing_(double runs) const {
        const double span = std::max(reach_, std::fabs(value(session_.initial) - value(session_.floor)));
        return span + runs * largest_run_ * 2;
    }

    // The variance of the final balance booked so far.
    double spread() const {
        Mass total = 0, mean = 0;
        for (std::size_t i = 0; i < final_mass_.size(); ++i) {
            total += final_mass_[i].value;
            mean += final_mass_[i].value * static_cast<Mass>(final_balance_[i]);
        }
        if (total == 0) return 0;
        mean /= total;
        Mass sum = 0;
        for (std::size_t i = 0; i < final_mass_.size(); ++i) {
            const Mass d = static_cast<Mass>(final_balance_[i]) - mean;
            sum += final_mass_[i].value * d * d;
        }
        return static_cast<double>(sum);
    }

    // A figure no session can have, whatever the walk meets.
    bool structural_zero(std::size_t figure) const {
        // With exact books a session the table limit does not stop ends at
        // the floor by "Lost" or "Tied", never by "Table Limit".
        if (figure == f_table_limit) {
            return session_.rules == Rules::simulator || !session_.max_stake || (can_stop_ && exact_books_);
        }
        if (figure == f_won || figure == f_stop) return session_.stop <= 0 || !can_stop_;
        // With exact books a run that affords its base unit affords its every
        // stake: only a run start below the floor plus a base unit ends a
        // session the stop count and the table limit do not, and one at the
        // initial balance is never met when the first bet is placed.
        if (figure == f_tied) return can_stop_ && exact_books_ && k_full_ > 0;
        return false;
    }

    void finish() {
        std::vector<std::uint32_t> order(final_mass_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return final_balance_[a] < final_balance_[b]; });
        const double initial = value(session_.initial);
        Mass mean = 0, magnitude = 0;
        double depth = 0, reach = 0;
        for (std::uint32_t i : order) {
            const auto d = static_cast<Mass>(final_balance_[i] - initial);
            mean += final_mass_[i].value * d;
            magnitude += final_mass_[i].value * std::fabs(d);
            depth = std::max(depth, final_mass_[i].depth);
            reach = std::max(reach, std::fabs(final_balance_[i] - initial));
        }
        depth += 3 + static_cast<double>(order.size());
        Mass spread_sum = 0;
        for (std::uint32_t i : order) {
            const Mass d = static_cast<Mass>(final_balance_[i] - initial) - mean;
            spread_sum += final_mass_[i].value * d * d;
        }
        const auto spread = static_cast<double>(spread_sum);
        const double slack = moving_ + dropped_;
        result_.unresolved = moving_;
        result_.dropped = dropped_;
        auto& f = result_.figures;
        auto& bound = result_.bounds;
        double rounding = 0;
        for (std::size_t i = f_success; i <= f_table_limit; ++i) {
            const auto v = static_cast<double>(probability_[i].value);
            f[i] = v;
            const double rel = rounding_of(probability_[i].depth);
            rounding = std::max(rounding, rel);
            // Every run start met was played and nothing dropped: the walk knows every
            // ending the session can have, and a kind it never met has probability 0.
            const bool closed = dropped_ == 0 && result_.run_starts == balance_.size() && !seen_[i];
            if (v == 0 ? slack > 0 && !structural_zero(i) && !closed
                       : v < kSmallestMass || rel + slack / v > input_.tolerance) {
                bound[i] = std::max((v + slack) * (1 + rel), kSmallestMass);
            }
        }
        // What the unsettled probability can still add to an expectation: it
        // plays at most 1 / (the smallest chance a run ends the session) runs more.
        const double runs = smallest_end_ > 0 ? 1 / smallest_end_ : 1e300;
        reach_ = std::max(reach_, reach);
        const double swing = swing_(runs);
        auto expectation = [&](Figure i, double v, double d, double more) {
            f[i] = v;
            const double error = rounding_of(d) * std::fabs(v) + more;
            rounding = std::max(rounding, rounding_of(d));
            if (!(error <= input_.tolerance * std::fabs(v))) bound[i] = std::fabs(v) + error;
        };
        const auto wagered = static_cast<double>(wagered_.value);
        expectation(f_bets, static_cast<double>(bets_.value), bets_.depth, slack * runs * largest_bets_);
        expectation(f_wagered, wagered, wagered_.depth, slack * runs * largest_run_);
        if (exact_books_) {
            const double edge = 2 * input_.p_win - 1 + input_.p_zero_back / 2;
            expectation(f_mean, edge * wagered, wagered_.depth + 3, std::fabs(edge) * slack * runs * largest_run_);
        } else {
            expectation(f_mean, static_cast<double>(mean), depth,
                        rounding_of(depth) * static_cast<double>(magnitude) + slack * swing);
        }
        const double variance_error = rounding_of(depth + 4) * spread + slack * swing * swing;
        f[f_sd] = std::sqrt(spread);
        if (!(variance_error <= input_.tolerance * spread) && spread > 0) {
            bound[f_sd] = std::sqrt(spread + variance_error);
        } else if (spread == 0 && variance_error > 0) {
            bound[f_sd] = std::sqrt(variance_error);
        }
        result_.rounding_bound = rounding;
        if (input_.distribution) {
            result_.balances.reserve(order.size());
            result_.masses.reserve(order.size());
            for (std::uint32_t i : order) {
                const auto mass = static_cast<double>(final_mass_[i].value);
                if (mass < kListedMass) {
                    result_.tail_mass += mass;
                    continue;
                }
                result_.balances.push_back(final_balance_[i]);
                result_.masses.push_back(mass);
            }
        }
    }

    const WalkInput& input_;
    Hooks& hooks_;
    Session& session_;
    double p_lose_;
    WalkResult result_;
    double expected_ = 1;               // run starts the walk is expected to meet
    double least_;                      // the smallest threshold the walk may take
    double threshold_ = kSmallestMass;  // probability below this is dropped
    double lattice_ = 1;                // run starts per base unit of descent
    double step_ = 1;                   // the descent of one level
    double current_from_ = 0;           // the balance of the run being played
    std::size_t rung_ = 0;              // of kThresholds
    bool projected_ = false;
    bool drifts_ = false;                          // float sums off the lattice of the base unit
    double mark_levels_ = 0;                       // where the threshold last changed
    double sample_levels_ = 0, sample_count_ = 0;  // the last count per level taken
    double density_ = 0;                           // run starts per level, lately
    std::size_t k_full_ = 0;
    bool can_stop_ = true;      // a run can reach the stop count (no table limit comes first)
    bool exact_books_ = false;  // every booking exact: the profit is the edge times the amount wagered
    std::size_t ticks_ = 0;
    double dropped_ = 0, moving_ = 0;
    double smallest_end_ = 1, largest_run_ = 0, largest_bets_ = 0;
    double reach_ = 0;                            // the largest distance of a final balance from the start
    std::array<bool, f_table_limit + 1> seen_{};  // the kinds of ending some run met

    std::array<Sum, f_table_limit + 1> probability_{};
    Sum bets_, wagered_;

    std::unordered_map<std::uint64_t, std::uint32_t> index_;
    std::vector<Amount> balance_;
    std::vector<double> value_;  // value(balance_[i])
    std::vector<Mass> pending_, carry_;
    std::vector<double> pending_depth_, carry_depth_;
    // Where a start is found when probability waits at it: nowhere yet (a
    // start new in this sweep), in the heap, or in the sorted list.
    enum Queue : char { kIdle, kInHeap, kListed };
    std::vector<char> queued_, visited_;
    std::vector<std::pair<double, std::uint32_t>> heap_;  // starts new in this sweep with probability waiting
    std::vector<std::uint32_t> order_;                    // the starts of earlier sweeps, highest first
    std::vector<Plan> plans_;
    std::vector<std::uint32_t> plan_of_;  // per run start: its plan, or kNone
    std::vector<Edge> edges_;

    std::unordered_map<std::uint64_t, std::uint32_t> final_index_;
    std::vector<double> final_balance_;
    std::vector<Sum> final_mass_;
};

// A figure given only as a bound after probability was dropped: a walk that
// carries less probability may give it as a value (a settled P(success)
// needs none).
bool calls_for_deeper(const WalkInput& input, const WalkResult& result) {
    if (!(result.dropped > 0)) return false;
    for (std::size_t i = 0; i < figure_count; ++i) {
        if (result.bounds[i] > 0 && !(i == f_success && input.settled_success)) return true;
    }
    return false;
}

// Under la partage a zero lifts a run's start, and the walk sweeps again and
// again over every start the probability reaches: there the first walk
// carries probability only down to a threshold set by the tolerance. What it
// drops, summed over every send, stays far below the tolerance of any figure
// of a size worth giving as a value, and is counted in every bound. Only
// when a figure still comes out as a bound after mass was dropped (a small
// figure, or one the dropped mass unsettles) does the walk go again, down to
// the smallest probability a double carries well, where every other walk
// starts: a walk that sweeps once gains little from the threshold, and its
// smallest figures, the floor's, would send it deeper anyway.
WalkResult walked(const WalkInput& input, Hooks& hooks) {
    Session session(input);
    if (auto closed = closed_form(input, session)) return std::move(*closed);
    const double first =
        input.p_zero_back > 0 ? std::clamp(input.tolerance * 1e-20, kSmallestMass, kThresholds.back()) : kSmallestMass;
    WalkResult result = Walker(input, hooks, session, first).run();
    if (!(first > kSmallestMass && calls_for_deeper(input, result))) return result;
    try {
        return Walker(input, hooks, session, kSmallestMass).run();
    } catch (const BudgetExceeded&) {
        return result;  // deeper does not fit: the first walk's figures, with their bounds
    } catch (const Refused&) {
        return result;  // deeper meets amounts out of range: the same
    }
}

}  // namespace

WalkResult walk(const WalkInput& input, Hooks& hooks) {
    WalkResult result = walked(input, hooks);
    if (input.settled_success) {
        result.figures[f_success] = *input.settled_success;
        result.bounds[f_success] = 0;
    }
    return result;
}

}  // namespace ascendra_engine
