/*
 * Carries the probability of each running total through the season, as dense arrays over
 * consecutive integers. SeasonWalk starts with mass 1 at total 0; each pass of run() convolves the
 * playing stretches of alive_ into next_, swaps the two, moves what a stop absorbs into stopped_,
 * trims thin ends and records the running figures. Stops come before trimming, so that absorbed
 * mass is credited to its stop and is never trimmed. finish() adds stopped_ and alive_ into the
 * final law and takes its moments. A walk serves for one run, because run() moves the result out.
 */
#include "ascendra_tools/engine/season.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace ascendra_engine {
namespace {

using Total = std::int64_t;

// The count must not be negative: -1 would wrap to the largest size_t and ask for an impossible
// allocation.
std::size_t size_of(Total count) {
    return static_cast<std::size_t>(count);
}

// Consecutive totals of the lattice: mass[i] is the probability of the total first + i.
struct Stretch {
    Total first = 0;
    std::vector<double> mass;

    [[nodiscard]] Total end() const { return first + static_cast<Total>(mass.size()); }
    [[nodiscard]] bool empty() const { return mass.empty(); }
    // Pointer to the mass of one total, with no bounds check: the total must lie in the stretch,
    // and the pointer dies as soon as the vector is reallocated.
    [[nodiscard]] double* at(Total total) { return mass.data() + (total - first); }

    void reset(Total from, Total to) {
        first = from;
        mass.assign(size_of(to - from), 0.0);
    }

    // Holds [from, to) besides what it held. It grows by half its size at
    // least, so that a stretch growing a little at every session is copied
    // only a few times.
    void hold(Total from, Total to) {
        if (empty()) return reset(from, to);
        if (from >= first && to <= end()) return;
        // For example, [0, 10) asked to hold [8, 12) has a slack of 5 and grows to [0, 15); only
        // the side that falls short is extended, and the new totals start at 0.
        const auto slack = static_cast<Total>(mass.size() / 2);
        const Total low = from < first ? std::min(from, first - slack) : first;
        const Total high = to > end() ? std::max(to, end() + slack) : end();
        std::vector<double> grown(size_of(high - low), 0.0);
        std::copy(mass.begin(), mass.end(), grown.begin() + (first - low));
        first = low;
        mass = std::move(grown);
    }

    // Moves first along with the erased masses, so that each remaining mass keeps its total;
    // drop_back needs no such step.
    void drop_front(std::size_t count) {
        mass.erase(mass.begin(), mass.begin() + static_cast<std::ptrdiff_t>(count));
        first += static_cast<Total>(count);
    }
    void drop_back(std::size_t count) { mass.resize(mass.size() - count); }
};

// out[i] += in[i] * q: one outcome of one session over a stretch.
void add_scaled(const double* in, std::size_t count, double q, double* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] += in[i] * q;
}

double sum(const double* values, std::size_t count) {
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) total += values[i];
    return total;
}

// The outcomes that take the same bets (all of them without a time budget):
// one session moves a stretch by each of their profits into one stretch.
struct Group {
    std::int64_t bets = 0;
    Total low = 0, high = 0;  // the least and the greatest profit
    std::vector<std::pair<Total, double>> outcomes;
};

// Outcomes of one group send a given stretch to the same slot, so the walk looks up its target
// once per group. With bets of 10, 10 and 12 there are two groups under a time budget and one
// without. Outcomes of probability 0 are left out, as they would widen the stretches and cost work
// for nothing.
std::vector<Group> groups_of(const SeasonInput& input, bool timed) {
    std::vector<Group> groups;
    for (const SessionOutcome& o : input.outcomes) {
        if (!(o.probability > 0)) continue;
        const std::int64_t bets = timed ? o.bets : 0;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.bets == bets; });
        if (group == groups.end()) {
            groups.push_back(Group{bets, o.profit, o.profit, {}});
            group = groups.end() - 1;
        }
        group->low = std::min(group->low, o.profit);
        group->high = std::max(group->high, o.profit);
        group->outcomes.emplace_back(o.profit, o.probability);
    }
    return groups;
}

class SeasonWalk {
public:
    SeasonWalk(const SeasonInput& input, Hooks& hooks)
        : input_(input), hooks_(hooks), timed_(input.bets_budget.has_value()), groups_(groups_of(input, timed_)) {
        // A budget of 100 bets takes 101 slots, for 0 to 100 bets played. A negative budget counts
        // as 0 here, and stop() then ends the season before its first session.
        const std::size_t slots = timed_ ? size_of(std::max<std::int64_t>(*input.bets_budget, 0)) + 1 : 1;
        // Checked before the slots are allocated, so that a huge budget is refused rather than
        // exhausting memory.
        if (slots > input.state_limit) refuse_states(slots);
        alive_.resize(slots);
        next_.resize(slots);
        alive_[0].reset(0, 1);
        alive_[0].mass[0] = 1.0;
    }

    SeasonResult run() {
        const std::int64_t sessions = input_.sessions;
        // The stops apply to the starting total too: a goal at or below 0 ends the season at once,
        // even with no session to play, while ruin and time count only if a session would follow.
        stop(sessions > 0);
        record();
        for (std::int64_t j = 1; j <= sessions && !nothing_alive(); ++j) {
            // Taken after the previous stops and trimming, so it is the mass that really enters
            // session j.
            result_.played.push_back(alive_mass());
            convolve();
            stop(j < sessions);
            trim();
            record();
            result_.walked = j;
            hooks_.tick(static_cast<std::size_t>(j), static_cast<std::size_t>(sessions));
        }
        finish();
        return std::move(result_);
    }

private:
    // The slot of the stretch that `bets` played so far lands in: the bets
    // themselves under a time budget (all at or past it in one), else the one.
    [[nodiscard]] std::size_t slot(std::int64_t bets) const {
        return timed_ ? size_of(std::min(bets, *input_.bets_budget)) : 0;
    }

    [[nodiscard]] bool nothing_alive() const {
        return std::all_of(alive_.begin(), alive_.end(), [](const Stretch& s) { return s.empty(); });
    }

    [[nodiscard]] double alive_mass() const {
        double total = 0;
        for (const Stretch& s : alive_) total += sum(s.mass.data(), s.mass.size());
        return total;
    }

    // One session: every stretch still playing, moved by every outcome.
    void convolve() {
        const std::size_t slots = alive_.size();
        // An empty span, its start above its end, marks a slot that no stretch reaches; the tests
        // of first < second below rely on it.
        reach_.assign(slots, {std::numeric_limits<Total>::max(), std::numeric_limits<Total>::min()});
        terms_.assign(slots, 0);
        std::uint64_t work = 0;
        std::size_t held = stopped_.mass.size();
        for (std::size_t b = 0; b < slots; ++b) {
            const Stretch& from = alive_[b];
            if (from.empty()) continue;
            held += from.mass.size();
            for (const Group& g : groups_) {
                const std::size_t to = slot(static_cast<std::int64_t>(b) + g.bets);
                reach_[to].first = std::min(reach_[to].first, from.first + g.low);
                // The second bound is exclusive, like end(): a stretch [0, 3) moved by profits -1
                // and 2 spans [-1, 5).
                reach_[to].second = std::max(reach_[to].second, from.end() + g.high);
                terms_[to] += g.outcomes.size();
                work += from.mass.size() * g.outcomes.size();
            }
        }
        for (std::size_t t = 0; t < slots; ++t) {
            // The old and the new stretches exist side by side during the convolution, so both
            // count towards the limit, together with the stopped totals.
            if (reach_[t].first < reach_[t].second) held += size_of(reach_[t].second - reach_[t].first);
        }
        if (held > input_.state_limit) refuse_states(held);
        // Compares with what is left of the limit, since adding first could overflow; result_.work
        // never exceeds the limit, so the difference cannot wrap.
        if (work > input_.work_limit - result_.work) {
            throw Refused{"the season needs more than " + std::to_string(input_.work_limit) + " steps"};
        }
        result_.work += work;
        result_.peak = std::max(result_.peak, held);
        // Sizing waits until both limits have passed. Each target is zeroed over its whole span
        // first, because several slots and outcomes add into it.
        for (std::size_t t = 0; t < slots; ++t) {
            next_[t].mass.clear();
            if (reach_[t].first < reach_[t].second) next_[t].reset(reach_[t].first, reach_[t].second);
            result_.largest_terms = std::max(result_.largest_terms, terms_[t]);
        }
        for (std::size_t b = 0; b < slots; ++b) {
            const Stretch& from = alive_[b];
            if (from.empty()) continue;
            for (const Group& g : groups_) {
                Stretch& into = next_[slot(static_cast<std::int64_t>(b) + g.bets)];
                for (const auto& [profit, q] : g.outcomes) {
                    // The write stays inside the target because its span was built from the same
                    // stretches and the groups' extreme profits. Reading alive_ while writing
                    // next_ keeps a mass from being moved twice in one session.
                    add_scaled(from.mass.data(), from.mass.size(), q, into.at(from.first + profit));
                }
            }
        }
        // The old stretches become the next session's targets, which lets their memory be reused.
        alive_.swap(next_);
    }

    // The stops, in their order: the goal ends a season at any point; the
    // bankroll and the clock only keep the next session from starting.
    void stop(bool more_to_come) {
        for (std::size_t b = 0; b < alive_.size(); ++b) {
            Stretch& s = alive_[b];
            if (s.empty()) continue;
            // end() is one past the last total, so this holds exactly when the last total is at
            // the goal or beyond it. The goal goes first, so a total that is also below the ruin
            // line counts as goal.
            if (input_.goal_at && s.end() > *input_.goal_at) {
                const Total from = std::max(*input_.goal_at, s.first);
                result_.goal += stop_totals(s, from, s.end());
                s.drop_back(size_of(s.end() - from));
            }
            // After the last session, totals below the ruin line or out of bets stay in alive_,
            // and merge() still counts them in the final law.
            if (!more_to_come || s.empty()) continue;
            if (input_.ruin_below && s.first < *input_.ruin_below) {
                const Total to = std::min(*input_.ruin_below, s.end());
                result_.ruin += stop_totals(s, s.first, to);
                s.drop_front(size_of(to - s.first));
            }
            // Only the last slot can qualify, since slot() caps the bets at the budget; what the
            // goal and ruin took has already left the stretch.
            if (timed_ && static_cast<std::int64_t>(b) >= *input_.bets_budget && !s.empty()) {
                result_.time += stop_totals(s, s.first, s.end());
                s.mass.clear();
            }
        }
    }

    // Moves [from, to) of a stretch into the stopped seasons; their probability.
    double stop_totals(Stretch& s, Total from, Total to) {
        // Must precede taking the pointer into stopped_, as growing it reallocates. The source is
        // left as it was: the caller drops the range afterwards, or the mass would count twice.
        stopped_.hold(from, to);
        const double* source = s.at(from);
        double* into = stopped_.at(from);
        const std::size_t count = size_of(to - from);
        for (std::size_t i = 0; i < count; ++i) into[i] += source[i];
        return sum(source, count);
    }

    // Each end of each stretch loses what stays within its share of the budget.
    void trim() {
        const auto playing = static_cast<double>(
            std::count_if(alive_.begin(), alive_.end(), [](const Stretch& s) { return !s.empty(); }));
        if (playing == 0) return;
        // A session trims two ends of each playing stretch, so all sessions together stay within
        // the budget. With a budget of 1e-18, 100 sessions and 5 stretches, each end may lose
        // 1e-21. The check above keeps the divisor from being 0.
        const double share = input_.trim_budget / (2 * static_cast<double>(input_.sessions) * playing);
        for (Stretch& s : alive_) {
            std::size_t front = 0, back = 0;
            double cut = 0;
            while (front < s.mass.size() && cut + s.mass[front] <= share) cut += s.mass[front++];
            result_.dropped += cut;
            cut = 0;
            // Stops where the front cut begins, so that no mass is dropped twice when the whole
            // stretch is thin.
            while (back < s.mass.size() - front && cut + s.mass[s.mass.size() - 1 - back] <= share) {
                cut += s.mass[s.mass.size() - 1 - back++];
            }
            result_.dropped += cut;
            s.drop_back(back);
            s.drop_front(front);
        }
    }

    // Every season, playing or stopped, in merged_.
    void merge() {
        Total low = stopped_.empty() ? std::numeric_limits<Total>::max() : stopped_.first;
        Total high = stopped_.empty() ? std::numeric_limits<Total>::min() : stopped_.end();
        for (const Stretch& s : alive_) {
            if (s.empty()) continue;
            low = std::min(low, s.first);
            high = std::max(high, s.end());
        }
        merged_.mass.clear();
        if (low >= high) return;
        merged_.reset(low, high);
        if (!stopped_.empty()) add_scaled(stopped_.mass.data(), stopped_.mass.size(), 1.0, merged_.at(stopped_.first));
        for (const Stretch& s : alive_) {
            if (!s.empty()) add_scaled(s.mass.data(), s.mass.size(), 1.0, merged_.at(s.first));
        }
    }

    void record() {
        result_.ruin_by.push_back(result_.ruin);
        result_.goal_by.push_back(result_.goal);
        for (const Stretch& s : alive_) result_.states += s.mass.size();
        if (input_.levels.empty()) return;
        merge();
        std::size_t i = 0;
        double cumulative = 0;
        // The levels increase, so one pass over the masses serves them all, each level resuming
        // where the last one stopped. With masses 0.25, 0.5, 0.25 from total -1, level 0.5 is
        // reached on adding the second mass and gives total 0. If trimming leaves the sum short of
        // a level, the last total is given.
        for (const double level : input_.levels) {
            while (i < merged_.mass.size() && cumulative < level) cumulative += merged_.mass[i++];
            result_.quantiles.push_back(merged_.first + static_cast<Total>(i == 0 ? 0 : i - 1));
        }
    }

    void finish() {
        merge();
        std::size_t front = 0, back = 0;
        const std::vector<double>& m = merged_.mass;
        while (front < m.size() && m[front] == 0) ++front;
        while (back < m.size() - front && m[m.size() - 1 - back] == 0) ++back;
        // m refers to merged_.mass itself, so the sums below run over the shortened vector, with
        // merged_.first already moved to match.
        merged_.drop_back(back);
        merged_.drop_front(front);
        double mean = 0, magnitude = 0, ahead = 0;
        for (std::size_t i = 0; i < m.size(); ++i) {
            const Total total = merged_.first + static_cast<Total>(i);
            const double t = static_cast<double>(total);
            mean += m[i] * t;
            magnitude += m[i] * std::abs(t);
            if (total > 0) ahead += m[i];
        }
        // Needs the finished mean, hence a second pass. The masses are not rescaled for what was
        // trimmed, so these are plain sums over what remains.
        double spread = 0;
        for (std::size_t i = 0; i < m.size(); ++i) {
            const double d = static_cast<double>(merged_.first + static_cast<Total>(i)) - mean;
            spread += m[i] * d * d;
        }
        result_.ahead = ahead;
        result_.mean = mean;
        result_.magnitude = magnitude;
        result_.spread = spread;
        result_.first = merged_.first;
        result_.masses = std::move(merged_.mass);
    }

    [[noreturn]] void refuse_states(std::size_t held) const {
        throw Refused{"the season needs " + std::to_string(held) + " totals at once, more than its budget of " +
                      std::to_string(input_.state_limit)};
    }

    const SeasonInput& input_;
    Hooks& hooks_;
    // Must stay declared before groups_: members are initialized in this order, and groups_ is
    // built from timed_.
    const bool timed_;
    const std::vector<Group> groups_;
    std::vector<Stretch> alive_, next_;  // the seasons still playing, by slot
    Stretch stopped_, merged_;
    std::vector<std::pair<Total, Total>> reach_;  // per slot of the next session: the totals it spans
    std::vector<std::size_t> terms_;              // per slot: the products summed into one of its totals, at most
    SeasonResult result_;
};

}  // namespace

SeasonResult season(const SeasonInput& input, Hooks& hooks) {
    SeasonWalk walk(input, hooks);
    return walk.run();
}

}  // namespace ascendra_engine
