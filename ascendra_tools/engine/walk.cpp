#include "ascendra_tools/engine/walk.hpp"

#include "ascendra_tools/engine/closed_form.hpp"
#include "ascendra_tools/engine/mass.hpp"
#include "ascendra_tools/engine/module_books.hpp"
#include "ascendra_tools/engine/run_start_budget.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace ascendra_engine {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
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

// ---------------------------------------------------------------------------
// The walk over run starts.

// How often the walk looks up from its work: the budget every 1024 run starts
// or final balances met (their bytes far below any budget's slack), progress
// every 4096 runs played.
constexpr std::size_t kBudgetEvery = 1024;
constexpr std::size_t kTickEvery = 4096;

// The run starts met, by balance, with the probability waiting at each for
// this sweep (pending) and for the next (carry), each with its depth of roundings.
struct RunStarts {
    // Where a start is found when probability waits at it: nowhere yet (a
    // start new in this sweep), in the heap, or in the sorted list.
    enum Queue : char { kIdle, kInHeap, kListed };

    std::unordered_map<std::uint64_t, std::uint32_t> index;
    std::vector<Amount> balance;
    std::vector<double> value;  // value(balance[i])
    std::vector<Mass> pending, carry;
    std::vector<double> pending_depth, carry_depth;
    std::vector<char> queued, visited;
    std::vector<std::uint32_t> plan_of;  // per run start: its plan, or kNone

    [[nodiscard]] std::size_t size() const { return balance.size(); }
};

// The final balances met, each with the probability booked at it.
class FinalBalances {
public:
    // The index of the final balance `v`, and whether it was met just now.
    std::pair<std::uint32_t, bool> find(double v) {
        auto [where, inserted] = index_.try_emplace(key(v), static_cast<std::uint32_t>(mass_.size()));
        if (inserted) {
            balance_.push_back(v);
            mass_.push_back(Sum{});
        }
        return {where->second, inserted};
    }

    void add(std::uint32_t i, Mass mass, double depth) { mass_[i].add(mass, depth); }
    [[nodiscard]] std::size_t size() const { return mass_.size(); }
    [[nodiscard]] double balance(std::uint32_t i) const { return balance_[i]; }
    [[nodiscard]] const Sum& mass(std::uint32_t i) const { return mass_[i]; }

    // Their indices by increasing balance.
    [[nodiscard]] std::vector<std::uint32_t> by_balance() const {
        std::vector<std::uint32_t> order(mass_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return balance_[a] < balance_[b]; });
        return order;
    }

    // The variance of the final balance booked so far.
    [[nodiscard]] double spread() const {
        Mass total = 0, mean = 0;
        for (std::size_t i = 0; i < mass_.size(); ++i) {
            total += mass_[i].value;
            mean += mass_[i].value * static_cast<Mass>(balance_[i]);
        }
        if (total == 0) return 0;
        mean /= total;
        Mass sum = 0;
        for (std::size_t i = 0; i < mass_.size(); ++i) {
            const Mass d = static_cast<Mass>(balance_[i]) - mean;
            sum += mass_[i].value * d * d;
        }
        return static_cast<double>(sum);
    }

private:
    std::unordered_map<std::uint64_t, std::uint32_t> index_;
    std::vector<double> balance_;
    std::vector<Sum> mass_;
};

// The figures booked so far: the probability of each kind of ending, the bets and the amount wagered.
struct Booked {
    std::array<Sum, f_table_limit + 1> probability{};
    Sum bets, wagered;
    std::array<bool, f_table_limit + 1> seen{};  // the kinds of ending some run met
};

// What the probability not booked can still do: the probability dropped
// and still moving, and what a run can still add per unit of it.
struct Open {
    double dropped = 0, moving = 0;
    double smallest_end = 1;                   // the smallest chance a run met ends the session
    double largest_run = 0, largest_bets = 0;  // the most a run met wagers, and bets
    double reach = 0;                          // the largest distance of a final balance from the start

    [[nodiscard]] double slack() const { return moving + dropped; }
    // It plays at most 1 / (the smallest chance a run ends the session) runs more.
    [[nodiscard]] double runs() const { return smallest_end > 0 ? 1 / smallest_end : 1e300; }
};

// The sums of the final table for the profit's figures.
struct FinalSums {
    Mass mean = 0, magnitude = 0;
    double depth = 0;   // of the mean's terms, with their sum
    double reach = 0;   // the largest |final - initial|
    double spread = 0;  // the sum of p (final - initial - mean)^2
};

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
          lose_(Mass{1} - static_cast<Mass>(input.p_win) - static_cast<Mass>(input.p_zero_back)),
          budget_(input, session, least) {}

    WalkResult run() {
        const Amount start = session_.initial;
        const double s0 = value(session_.stakes[0]);
        if (session_.plays_on(value(start), 0) && s0 < 0) {
            throw Refused{"a negative stake never ends the session by its balance"};
        }
        shape_ = shape_of(input_, session_, start);
        budget_.choose(shape_, start, s0);
        result_.estimated_states = budget_.states_for(budget_.expected());
        current_from_ = value(start);

        const std::uint32_t first = run_start(start);
        starts_.pending[first] = Mass{1};
        push(first);
        for (;;) {
            ++result_.sweeps;
            sweep();
            double moving = 0;
            for (std::size_t i = 0; i < starts_.carry.size(); ++i) moving += static_cast<double>(starts_.carry[i]);
            open_.moving = moving;
            if (moving == 0 || settled() || result_.steps >= input_.work_limit) break;
            release_carry();
        }
        if (budget_.unprojected_drift()) {
            result_.estimated_states = budget_.states_for(static_cast<double>(starts_.size()));
        }
        finish();
        return std::move(result_);
    }

private:
    std::uint32_t run_start(Amount balance) {
        const double v = value(balance);
        auto [where, inserted] = starts_.index.try_emplace(key(v), static_cast<std::uint32_t>(starts_.size()));
        if (inserted) {
            if (starts_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) out_of_range();
            if ((starts_.size() & (kBudgetEvery - 1)) == 0) {
                budget(starts_.size() + kBudgetEvery);
                budget_.project(static_cast<double>(starts_.size()), current_from_, result_);
            }
            starts_.balance.push_back(balance);
            starts_.value.push_back(v);
            starts_.pending.push_back(Mass{0});
            starts_.pending_depth.push_back(0.0);
            starts_.carry.push_back(Mass{0});
            starts_.carry_depth.push_back(0.0);
            starts_.queued.push_back(RunStarts::kIdle);
            starts_.plan_of.push_back(kNone);
        }
        return where->second;
    }

    void budget(std::size_t run_starts) const {
        const double bytes = static_cast<double>(run_starts) * kBytesPerRunStart +
                             static_cast<double>(finals_.size()) * kBytesPerFinalBalance +
                             static_cast<double>(plans_.capacity() * sizeof(Plan) + edges_.capacity() * sizeof(Edge));
        check_budget(bytes, input_.byte_budget,
                     budget_.states_for(std::max(static_cast<double>(run_starts), budget_.expected())));
    }

    // A start that now has probability waiting joins the sweep: one in the
    // sorted list of starts is found there; a start new in this sweep joins
    // the heap beside it.
    void push(std::uint32_t index) {
        if (starts_.queued[index] != RunStarts::kIdle) return;
        starts_.queued[index] = RunStarts::kInHeap;
        heap_.emplace_back(starts_.value[index], index);
        std::push_heap(heap_.begin(), heap_.end());
    }

    // What went back up waits at its start for the next sweep.
    void release_carry() {
        for (std::uint32_t i = 0; i < starts_.carry.size(); ++i) {
            if (starts_.carry[i] > 0) {
                starts_.pending[i] += std::exchange(starts_.carry[i], Mass{0});
                starts_.pending_depth[i] = std::max(starts_.pending_depth[i], starts_.carry_depth[i]) + 1;
                starts_.carry_depth[i] = 0;
                push(i);
            }
        }
    }

    // Probability `mass` (of `depth` roundings) reaches the run start at `balance`, from a run that began at `from`.
    void send(Edge& edge, Mass mass, double depth, double from) {
        if (mass < static_cast<Mass>(budget_.threshold())) {
            open_.dropped += static_cast<double>(mass);
            return;
        }
        if (edge.index == kNone) edge.index = run_start(edge.balance);
        const std::uint32_t index = edge.index;
        if (starts_.value[index] < from) {
            starts_.pending[index] += mass;
            starts_.pending_depth[index] = std::max(starts_.pending_depth[index], depth) + 1;
            push(index);
        } else {
            starts_.carry[index] += mass;
            starts_.carry_depth[index] = std::max(starts_.carry_depth[index], depth) + 1;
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
            if (!heap_.empty() && (next == order_.size() || heap_.front().first > starts_.value[order_[next]])) {
                std::pop_heap(heap_.begin(), heap_.end());
                index = heap_.back().second;
                heap_.pop_back();
                starts_.queued[index] = RunStarts::kIdle;
            } else if (next < order_.size()) {
                index = order_[next++];  // every start above it is done: nothing more can reach it
                if (starts_.pending[index] == 0) continue;
            } else {
                break;
            }
            const Mass mass = std::exchange(starts_.pending[index], Mass{0});
            const double depth = std::exchange(starts_.pending_depth[index], 0.0);
            current_from_ = starts_.value[index];
            if (mass >= static_cast<Mass>(budget_.threshold())) {
                play_run(index, mass, depth);
            } else {
                open_.dropped += static_cast<double>(mass);
            }
            if (++ticks_ % kTickEvery == 0) hooks_.tick(ticks_, static_cast<std::size_t>(budget_.expected()));
        }
        list_new_starts();
    }

    // The starts new in this sweep join the sorted list.
    void list_new_starts() {
        const std::size_t known = order_.size();
        for (std::size_t i = known; i < starts_.size(); ++i) {
            order_.push_back(static_cast<std::uint32_t>(i));
            starts_.queued[i] = RunStarts::kListed;
        }
        auto higher = [this](std::uint32_t a, std::uint32_t b) { return starts_.value[a] > starts_.value[b]; };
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

    // The weights of a run's edges as they are added: the weight that comes
    // back to its start, every other one summed without a subtraction, and
    // whether two of them went to one edge.
    struct RunWeights {
        Mass self = 0, out = 0;
        bool merged = false;
    };

    // Where a run played out ends: its balance, its wins in a row and the probability of getting there.
    struct RunEnd {
        Amount balance;
        std::size_t wins;
        Mass reach;
    };

    // Plays the run from `index` out and keeps it as a plan.
    std::uint32_t plan_run(std::uint32_t index) {
        const bool first_visit = visit(index);
        Plan plan;
        plan.first_edge = edges_.size();
        RunWeights weights;
        const RunEnd end = play_out(index, first_visit, plan, weights);
        end_plan(plan, weights, end);
        plans_.push_back(plan);
        return static_cast<std::uint32_t>(plans_.size() - 1);
    }

    // Counts the run start the first time a run is played from it.
    bool visit(std::uint32_t index) {
        const bool first_visit = starts_.visited.size() <= index || starts_.visited[index] == 0;
        if (first_visit) {
            if (starts_.visited.size() <= index) starts_.visited.resize(index + 1, 0);
            starts_.visited[index] = 1;
            ++result_.run_starts;
        }
        return first_visit;
    }

    void add_edge(const Plan& plan, double from, Amount target, Mass weight, RunWeights& w) {
        if (weight == 0) return;
        const std::uint64_t to = key(value(target));
        if (to == key(from)) {
            w.self += weight;
        } else if (edges_.size() > plan.first_edge && key(value(edges_[plan.first_edge].balance)) == to) {
            // On exact books a loss after any number of wins lands one base stake
            // down, where the first loss does: one edge, sent once per play.
            w.out += weight;
            edges_[plan.first_edge].weight += weight;
            w.merged = true;
        } else {
            w.out += weight;
            edges_.push_back(Edge{target, kNone, weight});
        }
    }

    // The run's bets, each by the rules' own operations, while the session
    // plays on: their count, the amount wagered and the edges of each loss and zero.
    RunEnd play_out(std::uint32_t index, bool first_visit, Plan& plan, RunWeights& weights) {
        const Amount start = starts_.balance[index];
        const double from = starts_.value[index];
        const bool live = session_.rules == Rules::live;
        Amount balance = start;
        Mass reach = 1;
        std::size_t wins = 0;
        while (session_.plays_on(value(balance), wins)) {
            const Amount stake = session_.stakes[wins];
            plan.bets += reach;
            plan.wagered += reach * static_cast<Mass>(value(stake));
            ++plan.steps;
            const Amount after_bet = live ? cents(minus(balance, stake)) : minus(balance, stake);
            if (lose_ > 0) add_edge(plan, from, after_bet, reach * lose_, weights);
            if (input_.p_zero_back > 0) {
                add_edge(plan, from, plus(after_bet, cents(half(stake))), reach * static_cast<Mass>(input_.p_zero_back),
                         weights);
            }
            balance = cents(plus(after_bet, plus(stake, stake)));
            reach *= static_cast<Mass>(input_.p_win);
            ++wins;
            if (first_visit) ++result_.states;
        }
        if (first_visit) ++result_.states;
        return RunEnd{balance, wins, reach};
    }

    // How the run ends the session, where, and what one visit to its start carries.
    void end_plan(Plan& plan, RunWeights& weights, const RunEnd& end) {
        plan.ending = classify(session_, end.balance, end.wins);
        booked_.seen[f_success] |= plan.ending.success;
        booked_.seen[f_profit] |= plan.ending.profit;
        booked_.seen[plan.ending.stop_reached ? f_stop : f_floor] = true;
        booked_.seen[f_won + static_cast<std::size_t>(plan.ending.word)] = true;
        plan.final_index = final_of(end.balance);
        plan.end_weight = end.reach;
        weights.out += end.reach;
        plan.edge_count = edges_.size() - plan.first_edge;
        if (weights.self > 0) {
            plan.visits = 1 / weights.out;  // out = 1 - self, with no cancellation
            result_.went_back_up = true;
        }
        // A weight of step k took k + 1 roundings, the share through the
        // start two more; folding a return to the start in, one per term of `out`.
        const auto steps = static_cast<double>(plan.steps);
        plan.depth = steps + 4 + (weights.self > 0 ? 2 * steps + 2 : 0) +
                     (weights.merged ? steps : 0);  // the merged edge: one sum per step
        const auto ends = static_cast<double>(plan.end_weight * plan.visits);
        open_.smallest_end = std::min(open_.smallest_end, ends);
        open_.largest_run = std::max(open_.largest_run, static_cast<double>(plan.wagered * plan.visits));
        open_.largest_bets = std::max(open_.largest_bets, static_cast<double>(plan.bets * plan.visits));
    }

    void play_run(std::uint32_t index, Mass mass, double depth) {
        std::uint32_t plan_index = starts_.plan_of[index];
        const bool keep = input_.p_zero_back > 0 || result_.went_back_up;
        if (plan_index == kNone) {
            plan_index = plan_run(index);
            if (keep) {
                starts_.plan_of[index] = plan_index;
                budget(starts_.size());
            }
        }
        Plan& plan = plans_[plan_index];
        const double from = starts_.value[index];
        const Mass through = mass * plan.visits;
        const double d = depth + plan.depth;
        booked_.bets.add(through * plan.bets, d);
        booked_.wagered.add(through * plan.wagered, d);
        result_.steps += plan.steps;
        for (std::size_t e = plan.first_edge; e < plan.first_edge + plan.edge_count; ++e) {
            send(edges_[e], through * edges_[e].weight, d, from);
        }
        book(plan, through * plan.end_weight, d);
        if (starts_.plan_of[index] == kNone) {
            // Not kept: its edges go, and the next run reuses their room.
            edges_.erase(edges_.begin() + static_cast<std::ptrdiff_t>(plan.first_edge), edges_.end());
            plans_.pop_back();
        }
    }

    std::uint32_t final_of(Amount balance) {
        const double v = value(balance);
        const auto [index, met] = finals_.find(v);
        if (met) {
            open_.reach = std::max(open_.reach, std::fabs(v - value(session_.initial)));
            if ((finals_.size() & (kBudgetEvery - 1)) == 0) budget(starts_.size());
        }
        return index;
    }

    // The probability `mass` that the session ends this way.
    void book(const Plan& plan, Mass mass, double depth) {
        const Ending& ending = plan.ending;
        auto& probability = booked_.probability;
        if (ending.success) probability[f_success].add(mass, depth);
        if (ending.profit) probability[f_profit].add(mass, depth);
        probability[ending.stop_reached ? f_stop : f_floor].add(mass, depth);
        probability[f_won + static_cast<std::size_t>(ending.word)].add(mass, depth);
        finals_.add(plan.final_index, mass, depth);
    }

    // Every figure settled to the tolerance by what is still moving? A
    // probability whose rounding and dropped mass alone pass 0.9 of the
    // tolerance waits for no sweep (sweeping settles only what moves); each
    // expectation must leave half the tolerance to its rounding. These only
    // say when to stop sweeping: finish() bounds whatever is left.
    bool settled() const {
        const double slack = open_.slack();
        for (std::size_t i = f_success; i <= f_table_limit; ++i) {
            const Sum& s = booked_.probability[i];
            const auto v = static_cast<double>(s.value);
            if (v == 0) continue;  // a bound, unless nothing at all is left
            const double rounding = rounding_of(s.depth);
            if (rounding + open_.dropped / v > kHopeless * input_.tolerance) continue;
            if (rounding + slack / v > input_.tolerance) return false;
        }
        // The expectations: what the unsettled probability can still add.
        const double runs = open_.runs();
        const double share = kOpenShare * input_.tolerance;
        if (slack * runs * open_.largest_bets > share * static_cast<double>(booked_.bets.value)) return false;
        if (slack * runs * open_.largest_run > share * static_cast<double>(booked_.wagered.value)) return false;
        const double swing = swing_(runs);
        return slack * swing * swing <= share * finals_.spread();
    }
    static constexpr double kHopeless = 0.9;
    static constexpr double kOpenShare = 0.5;

    // How far a session can still move its balance, at most, from the balances met.
    double swing_(double runs) const {
        const double span = std::max(open_.reach, std::fabs(value(session_.initial) - value(session_.floor)));
        return span + runs * open_.largest_run * 2;
    }

    // A figure no session can have, whatever the walk meets.
    bool structural_zero(std::size_t figure) const {
        // With exact books a session the table limit does not stop ends at
        // the floor by "Lost" or "Tied", never by "Table Limit".
        if (figure == f_table_limit) {
            return session_.rules == Rules::simulator || !session_.max_stake || (shape_.can_stop && shape_.exact_books);
        }
        if (figure == f_won || figure == f_stop) return session_.stop <= 0 || !shape_.can_stop;
        // With exact books a run that affords its base unit affords its every
        // stake: only a run start below the floor plus a base unit ends a
        // session the stop count and the table limit do not, and one at the
        // initial balance is never met when the first bet is placed.
        if (figure == f_tied) return shape_.can_stop && shape_.exact_books && shape_.k_full > 0;
        return false;
    }

    void finish() {
        const std::vector<std::uint32_t> order = finals_.by_balance();
        const FinalSums sums = final_sums(order);
        result_.unresolved = open_.moving;
        result_.dropped = open_.dropped;
        double rounding = give_probabilities();
        open_.reach = std::max(open_.reach, sums.reach);
        give_expectations(sums, rounding);
        give_spread(sums);
        result_.rounding_bound = rounding;
        if (input_.distribution) list_finals(order);
    }

    // The profit's sums over the final table, by increasing balance. The
    // mean's terms: each final's depth, the difference, the product and
    // one sum per final, and a spare.
    FinalSums final_sums(const std::vector<std::uint32_t>& order) const {
        FinalSums s;
        const double initial = value(session_.initial);
        for (std::uint32_t i : order) {
            const auto d = static_cast<Mass>(finals_.balance(i) - initial);
            s.mean += finals_.mass(i).value * d;
            s.magnitude += finals_.mass(i).value * std::fabs(d);
            s.depth = std::max(s.depth, finals_.mass(i).depth);
            s.reach = std::max(s.reach, std::fabs(finals_.balance(i) - initial));
        }
        s.depth += 3 + static_cast<double>(order.size());
        Mass spread_sum = 0;
        for (std::uint32_t i : order) {
            const Mass d = static_cast<Mass>(finals_.balance(i) - initial) - s.mean;
            spread_sum += finals_.mass(i).value * d * d;
        }
        s.spread = static_cast<double>(spread_sum);
        return s;
    }

    // Each probability, a bound when its rounding and the unsettled
    // probability pass the tolerance; gives the largest rounding.
    double give_probabilities() {
        const double slack = open_.slack();
        auto& f = result_.figures;
        double rounding = 0;
        for (std::size_t i = f_success; i <= f_table_limit; ++i) {
            const auto v = static_cast<double>(booked_.probability[i].value);
            f[i] = v;
            const double rel = rounding_of(booked_.probability[i].depth);
            rounding = std::max(rounding, rel);
            // Every run start met was played and nothing dropped: the walk knows every
            // ending the session can have, and a kind it never met has probability 0.
            const bool closed = open_.dropped == 0 && result_.run_starts == starts_.size() && !booked_.seen[i];
            if (v == 0 ? slack > 0 && !structural_zero(i) && !closed
                       : v < kSmallestMass || rel + slack / v > input_.tolerance) {
                result_.bounds[i] = std::max((v + slack) * (1 + rel), kSmallestMass);
            }
        }
        return rounding;
    }

    // The expectations, each with what the unsettled probability can still
    // add to it: it plays at most 1 / (the smallest chance a run ends the
    // session) runs more. On exact books the mean is the edge times the amount
    // wagered (the edge and the product three roundings more).
    void give_expectations(const FinalSums& sums, double& rounding) {
        const double slack = open_.slack();
        const double runs = open_.runs();
        const double swing = swing_(runs);
        auto expectation = [&](Figure i, double v, double d, double more) {
            result_.figures[i] = v;
            const double error = rounding_of(d) * std::fabs(v) + more;
            rounding = std::max(rounding, rounding_of(d));
            if (!(error <= input_.tolerance * std::fabs(v))) result_.bounds[i] = std::fabs(v) + error;
        };
        const auto wagered = static_cast<double>(booked_.wagered.value);
        expectation(f_bets, static_cast<double>(booked_.bets.value), booked_.bets.depth,
                    slack * runs * open_.largest_bets);
        expectation(f_wagered, wagered, booked_.wagered.depth, slack * runs * open_.largest_run);
        if (shape_.exact_books) {
            const double edge = 2 * input_.p_win - 1 + input_.p_zero_back / 2;
            expectation(f_mean, edge * wagered, booked_.wagered.depth + 3,
                        std::fabs(edge) * slack * runs * open_.largest_run);
        } else {
            expectation(f_mean, static_cast<double>(sums.mean), sums.depth,
                        rounding_of(sums.depth) * static_cast<double>(sums.magnitude) + slack * swing);
        }
    }

    // The standard deviation, its error carried on the variance: each term
    // one difference, a square and a product more than the mean's, and a spare.
    void give_spread(const FinalSums& sums) {
        const double slack = open_.slack();
        const double swing = swing_(open_.runs());
        const double spread = sums.spread;
        const double variance_error = rounding_of(sums.depth + 4) * spread + slack * swing * swing;
        result_.figures[f_sd] = std::sqrt(spread);
        if (!(variance_error <= input_.tolerance * spread) && spread > 0) {
            result_.bounds[f_sd] = std::sqrt(spread + variance_error);
        } else if (spread == 0 && variance_error > 0) {
            result_.bounds[f_sd] = std::sqrt(variance_error);
        }
    }

    void list_finals(const std::vector<std::uint32_t>& order) {
        result_.balances.reserve(order.size());
        result_.masses.reserve(order.size());
        for (std::uint32_t i : order) {
            const auto mass = static_cast<double>(finals_.mass(i).value);
            if (mass < kListedMass) {
                result_.tail_mass += mass;
                continue;
            }
            result_.balances.push_back(finals_.balance(i));
            result_.masses.push_back(mass);
        }
    }

    const WalkInput& input_;
    Hooks& hooks_;
    Session& session_;
    // The weight of a loss, 1 - p_win - p_zero, in a Mass: exact in a 64-bit
    // significand while p_win and p_zero are 2^-11 or more (every bit of it
    // lies between 2^-1 and their last, 2^-63), else a rounding or two, which
    // the plans' depth counts. As a double 1 - 18/38 already rounds, by
    // 2^-54 / (20/38), and a chain of n losses carries that n times.
    Mass lose_;
    RunStartBudget budget_;
    Shape shape_;
    WalkResult result_;
    double current_from_ = 0;  // the balance of the run being played
    std::size_t ticks_ = 0;
    Open open_;
    Booked booked_;
    RunStarts starts_;
    std::vector<std::pair<double, std::uint32_t>> heap_;  // starts new in this sweep with probability waiting
    std::vector<std::uint32_t> order_;                    // the starts of earlier sweeps, highest first
    std::vector<Plan> plans_;
    std::vector<Edge> edges_;
    FinalBalances finals_;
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
