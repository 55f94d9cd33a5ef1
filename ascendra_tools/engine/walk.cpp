#include "ascendra_tools/engine/walk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace ascendra_engine {
namespace {

[[noreturn]] void out_of_range() {
    throw Refused{
        "an amount of the session leaves the range the engine computes exactly "
        "(ints and floats below 2**46 in magnitude)"};
}

Amount checked(std::optional<Amount> value) {
    if (!value) out_of_range();
    return *value;
}

Amount plus(Amount a, Amount b) {
    return checked(add(a, b));
}
Amount minus(Amount a, Amount b) {
    return checked(subtract(a, b));
}
Amount cents(Amount a) {
    return checked(rounded_to_cents(a));
}

// An amount's value as a double: exact for every amount the engine accepts
// (ints up to 2**53, floats below 2**46), so comparing the doubles compares
// the numbers exactly, as Python compares an int with a float.
double value(Amount a) {
    if (!a.is_int()) return a.float_value();
    const std::int64_t v = a.int_value();
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    if (v > exact || v < -exact) out_of_range();
    return static_cast<double>(v);
}

// amount / 2, Python's true division: a float also for an int stake.
Amount half(Amount a) {
    const double h = value(a) / 2.0;
    if (!Amount::fits(h)) out_of_range();
    return Amount::of_float(h);
}

std::uint64_t key(double v) {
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
};

class Walker {
public:
    Walker(const WalkInput& input, Hooks& hooks)
        : input_(input), hooks_(hooks), session_(input), p_lose_(1.0 - input.p_win - input.p_zero_back) {}

    WalkResult run() {
        const Amount start = session_.initial;
        const double s0 = value(session_.stakes[0]);
        expected_ = expected_run_starts(start, s0);
        if (session_.plays_on(value(start), 0) && s0 < 0) {
            throw Refused{"a negative stake never ends the session by its balance"};
        }
        check_budget(expected_, 1);
        crumb_ = input_.tolerance * 1e-3 / static_cast<double>(expected_);

        const std::uint32_t first = run_start(start);
        pending_[first] = 1.0;
        push(first);
        for (;;) {
            ++result_.sweeps;
            sweep();
            double moving = 0;
            for (std::size_t i = 0; i < carry_.size(); ++i) moving += carry_[i];
            if (moving + dropped_ <= input_.tolerance) {
                result_.unresolved = moving + dropped_;
                break;
            }
            if (result_.steps >= input_.work_limit) {
                throw Refused{"the session's states cycle (a balance can come back), and after " +
                              std::to_string(result_.sweeps) + " sweeps a probability of " + std::to_string(moving) +
                              " is still unresolved; the exact figures are not available"};
            }
            for (std::uint32_t i = 0; i < carry_.size(); ++i) {
                if (carry_[i] > 0) {
                    pending_[i] += std::exchange(carry_[i], 0.0);
                    push(i);
                }
            }
        }
        finish();
        return std::move(result_);
    }

private:
    // About how many run starts the chain has: one per stake lost between the
    // start and the floor (twice as many lattice points with la partage halves).
    std::size_t expected_run_starts(Amount start, double s0) const {
        const double span = value(start) - value(session_.floor);
        if (!(s0 > 0) || !(span > 0)) return 1;
        double count = span / s0 + 1;
        if (input_.p_zero_back > 0) count *= 2;
        return count >= 1e18 ? std::size_t{1} << 60 : static_cast<std::size_t>(count);
    }

    std::size_t states_for(std::size_t run_starts) const {
        const auto per_run =
            static_cast<std::size_t>(std::min<long long>(std::max<long long>(session_.stop, 0), 60)) + 1;
        return run_starts * per_run;
    }

    void check_budget(std::size_t run_starts, std::size_t finals) const {
        const double bytes = static_cast<double>(run_starts) * static_cast<double>(kBytesPerRunStart) +
                             static_cast<double>(finals) * static_cast<double>(kBytesPerFinalBalance) +
                             static_cast<double>(plans_.size() * sizeof(Plan) + edges_.capacity() * sizeof(edges_[0]));
        if (bytes > static_cast<double>(input_.byte_budget)) {
            const std::size_t needed = std::max(run_starts, expected_);
            throw BudgetExceeded{states_for(needed), needed * (kBytesPerRunStart + kBytesPerFinalBalance)};
        }
    }

    std::uint32_t run_start(Amount balance) {
        const double v = value(balance);
        auto [where, inserted] = index_.try_emplace(key(v), static_cast<std::uint32_t>(balance_.size()));
        if (inserted) {
            if (balance_.size() >= std::numeric_limits<std::uint32_t>::max()) out_of_range();
            check_budget(balance_.size() + 1, final_mass_.size());
            balance_.push_back(balance);
            value_.push_back(v);
            pending_.push_back(0.0);
            carry_.push_back(0.0);
            queued_.push_back(0);
        }
        return where->second;
    }

    void push(std::uint32_t index) {
        if (queued_[index] != 0) return;
        queued_[index] = 1;
        heap_.emplace_back(value_[index], index);
        std::push_heap(heap_.begin(), heap_.end());
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // Crumbs that went back up are counted as unresolved rather than chased
    // to balances far above the start.
    bool is_crumb(double mass) const { return mass < crumb_ && dropped_ + mass <= input_.tolerance / 2; }

    // Probability `mass` reaches the run start `index`, from a run that began at `from`.
    void send_to(std::uint32_t index, double mass, double from) {
        if (value_[index] < from) {
            pending_[index] += mass;
            push(index);
        } else {
            carry_[index] += mass;
            result_.went_back_up = true;
        }
    }

    // The same for the run start at `balance`; its index, or kNone for a crumb.
    std::uint32_t send(Amount balance, double mass, double from) {
        if (value(balance) >= from && is_crumb(mass)) {
            dropped_ += mass;
            result_.went_back_up = true;
            return kNone;
        }
        const std::uint32_t index = run_start(balance);
        send_to(index, mass, from);
        return index;
    }

    void sweep() {
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end());
            const std::uint32_t index = heap_.back().second;
            heap_.pop_back();
            queued_[index] = 0;
            const double mass = std::exchange(pending_[index], 0.0);
            if (mass > 0) play_run(index, mass);
            if (++ticks_ % 4096 == 0) hooks_.tick(ticks_, expected_);
        }
    }

    // How a run ends, once known.
    struct Ending {
        std::uint32_t final_index;
        bool success, profit, stop_reached;
        Word word;
    };

    // A run played once, kept for the sweeps that come back to its start: its
    // figures are linear in the probability that reaches it.
    struct Plan {
        std::size_t first_edge = 0, edge_count = 0;
        double bets = 0, wagered = 0, end_weight = 0;
        double crumb_weight = 0, largest_crumb_weight = 0;  // edges not followed when played
        std::uint64_t steps = 0;
        Ending ending{};
    };

    bool replay(std::uint32_t index, double mass) {
        if (index >= plan_of_.size() || plan_of_[index] == kNone) return false;
        const Plan& plan = plans_[plan_of_[index]];
        if (plan.crumb_weight > 0 && !is_crumb(mass * plan.largest_crumb_weight)) return false;
        if (plan.crumb_weight > 0 && dropped_ + mass * plan.crumb_weight > input_.tolerance / 2) return false;
        const double from = value_[index];
        result_.expected_bets += mass * plan.bets;
        result_.expected_wagered += mass * plan.wagered;
        result_.steps += plan.steps;
        for (std::size_t e = plan.first_edge; e < plan.first_edge + plan.edge_count; ++e) {
            send_to(edges_[e].first, mass * edges_[e].second, from);
        }
        dropped_ += mass * plan.crumb_weight;
        book(plan.ending, mass * plan.end_weight);
        return true;
    }

    void play_run(std::uint32_t index, double mass) {
        if (replay(index, mass)) return;
        const Amount start = balance_[index];
        const double from = value_[index];
        const bool live = session_.rules == Rules::live;
        const bool first_visit = visited_.size() <= index || visited_[index] == 0;
        if (first_visit) {
            if (visited_.size() <= index) visited_.resize(index + 1, 0);
            visited_[index] = 1;
        }
        // Cycling chains come back to their run starts: keep the run's plan.
        const bool keep = first_visit && (input_.p_zero_back > 0 || result_.went_back_up);
        Plan plan;
        plan.first_edge = edges_.size();
        auto edge = [&](std::uint32_t target, double weight) {
            if (!keep) return;
            if (target == kNone) {
                plan.crumb_weight += weight;
                plan.largest_crumb_weight = std::max(plan.largest_crumb_weight, weight);
            } else {
                edges_.emplace_back(target, weight);
            }
        };
        Amount balance = start;
        double reach = 1.0;  // per unit of `mass`
        std::size_t wins = 0;
        while (session_.plays_on(value(balance), wins)) {
            const Amount stake = session_.stakes[wins];
            plan.bets += reach;
            plan.wagered += reach * value(stake);
            ++plan.steps;
            // The booking of one bet, by the rules' own operations.
            const Amount after_bet = live ? cents(minus(balance, stake)) : minus(balance, stake);
            if (p_lose_ > 0) edge(send(after_bet, mass * reach * p_lose_, from), reach * p_lose_);
            if (input_.p_zero_back > 0) {
                const double weight = reach * input_.p_zero_back;
                edge(send(plus(after_bet, cents(half(stake))), mass * weight, from), weight);
            }
            balance = cents(plus(after_bet, plus(stake, stake)));
            reach *= input_.p_win;
            ++wins;
            if (first_visit) ++result_.states;
        }
        if (first_visit) ++result_.states;
        result_.expected_bets += mass * plan.bets;
        result_.expected_wagered += mass * plan.wagered;
        result_.steps += plan.steps;
        plan.ending = classify(balance, wins);
        plan.end_weight = reach;
        book(plan.ending, mass * reach);
        if (keep) {
            plan.edge_count = edges_.size() - plan.first_edge;
            if (plan_of_.size() <= index) plan_of_.resize(index + 1, kNone);
            plan_of_[index] = static_cast<std::uint32_t>(plans_.size());
            plans_.push_back(plan);
            check_budget(balance_.size(), final_mass_.size());
        }
    }

    Ending classify(Amount balance, std::size_t wins) {
        const double v = value(balance);
        const double initial = value(session_.initial);
        Ending ending{};
        ending.stop_reached = static_cast<long long>(wins) >= session_.stop;
        ending.success = v >= value(session_.target);
        ending.profit = v > initial;
        // The close's outcome word, its tests in its order.
        ending.word = table_limit;
        if (ending.stop_reached) {
            ending.word = won;
        } else if (value(minus(balance, session_.stake(wins))) < value(session_.floor) && v != initial) {
            ending.word = lost;
        } else if (v == initial) {
            ending.word = tied;
        }
        auto [where, inserted] = final_index_.try_emplace(key(v), static_cast<std::uint32_t>(final_mass_.size()));
        if (inserted) {
            check_budget(balance_.size(), final_mass_.size() + 1);
            final_balance_.push_back(v);
            final_mass_.push_back(0.0);
        }
        ending.final_index = where->second;
        return ending;
    }

    // The probability `mass` that the session ends this way.
    void book(const Ending& ending, double mass) {
        if (ending.success) result_.p_success += mass;
        if (ending.profit) result_.p_profit += mass;
        (ending.stop_reached ? result_.p_stop : result_.p_floor) += mass;
        result_.p_words[ending.word] += mass;
        final_mass_[ending.final_index] += mass;
    }

    void finish() {
        std::vector<std::uint32_t> order(final_mass_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return final_balance_[a] < final_balance_[b]; });
        const double initial = value(session_.initial);
        double mean = 0;
        result_.balances.reserve(order.size());
        result_.masses.reserve(order.size());
        for (std::uint32_t i : order) {
            result_.balances.push_back(final_balance_[i]);
            result_.masses.push_back(final_mass_[i]);
            mean += final_mass_[i] * (final_balance_[i] - initial);
        }
        double spread = 0;
        for (std::uint32_t i : order) {
            const double d = final_balance_[i] - initial - mean;
            spread += final_mass_[i] * d * d;
        }
        result_.expected_profit = mean;
        result_.sd_profit = std::sqrt(spread);
        result_.run_starts = balance_.size();
        // Every probability is a sum of products of nonnegative terms; along
        // the longest chain of run starts each one adds a multiplication per
        // step of its run and one addition per contribution.
        const double operations =
            static_cast<double>(ticks_ + 1) * (2.0 * static_cast<double>(session_.stakes.size()) + 4.0);
        const double unit = std::numeric_limits<double>::epsilon() / 2;
        result_.rounding_bound = operations * unit / (1 - std::min(operations * unit, 0.5));
    }

    const WalkInput& input_;
    Hooks& hooks_;
    Session session_;
    double p_lose_;
    WalkResult result_;
    std::size_t expected_ = 1;
    std::size_t ticks_ = 0;
    double crumb_ = 0;    // mass below this that moves back up is not followed
    double dropped_ = 0;  // the sum of what was not followed

    std::unordered_map<std::uint64_t, std::uint32_t> index_;
    std::vector<Amount> balance_;
    std::vector<double> value_;  // value(balance_[i])
    std::vector<double> pending_, carry_;
    std::vector<char> queued_, visited_;
    std::vector<std::pair<double, std::uint32_t>> heap_;
    std::vector<Plan> plans_;
    std::vector<std::uint32_t> plan_of_;  // per run start: its plan, or kNone
    std::vector<std::pair<std::uint32_t, double>> edges_;

    std::unordered_map<std::uint64_t, std::uint32_t> final_index_;
    std::vector<double> final_balance_, final_mass_;
};

}  // namespace

WalkResult walk(const WalkInput& input, Hooks& hooks) {
    Walker walker(input, hooks);
    return walker.run();
}

}  // namespace ascendra_engine
