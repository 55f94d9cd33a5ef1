// The system walk with the bets mark, bet by bet: the probability alive
// after n bets, node by node (the frontier), pushed through one more bet at
// a time. A pair (node, bets so far) is never met twice, so no mass comes
// back to one already settled and no second pass is needed, however the
// chain cycles; the frontier runs out as its mass ends or falls below the
// drop threshold (dropped and counted with its room, as in the passes).
#pragma once

#include "ascendra_tools/engine/walker.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ascendra_engine {

// The mass moves between two lists: settle() takes the entries of `frontier_`, and push() gathers
// what they send on in `following_`, which step() then makes the new frontier. Table, books,
// masses, settings and hooks are held by reference and must outlive the walk. The results are read
// after run().
template <typename Books, typename Masses>
class BetByBet {
public:
    using Balance = typename Books::Balance;
    using Value = typename Masses::Value;

    BetByBet(const StateTable& table, Books& books, const Masses& masses, const WalkSettings& settings, Hooks& hooks)
        : table_(table),
          books_(books),
          masses_(masses),
          settings_(settings),
          hooks_(hooks),
          nodes_(table, books.base_value()),
          gain_rate_(settings.weights[0] - settings.weights[1]),
          positive_{settings.p_win > 0, settings.p_lose > 0, settings.p_zero > 0},
          finals_(books, masses) {}

    // `settled` as for the passes, asked every 64 bets about the frontier.
    template <typename Settled>
    void run(Settled&& settled) {
        const Balance start = books_.start();
        frontier_.push_back(Entry{node(start, 0), masses_.one(), 0});
        double next_check = std::numeric_limits<double>::infinity();
        // While step() runs, `bets_` is the number of bets each entry of the frontier has already
        // made.
        for (bets_ = 0; !frontier_.empty(); ++bets_) {
            step();
            // A stop at the work limit leaves `frontier_` filled, so complete() is then false.
            if (frontier_.empty() || steps_ >= settings_.work_limit) break;
            // The first question comes after 64 bets, whatever the mass. Each answer then sets how
            // far the mass must fall before the next one: with 0.4 alive and a share of 0.25,
            // `settled` is not asked again until at most 0.1 is left. A share of 1 or more ends
            // the walk.
            if ((bets_ & 63) == 63 && frontier_mass() <= next_check) {
                const double share = settled(*this);
                if (share >= 1) break;
                next_check = frontier_mass() * share;
            }
        }
    }

    std::vector<FinalRow<Value>> take_finals() { return finals_.take(); }

    template <typename F>
    void each_final(F&& f) const {
        finals_.each(std::forward<F>(f));
    }

    // The frontier still alive, as open mass with its bets so far.
    [[nodiscard]] OpenMass carried() const {
        OpenMass open;
        for (const Entry& e : frontier_) add_open(open, e.node, static_cast<double>(bets_), e.mass);
        return open;
    }
    [[nodiscard]] const OpenMass& dropped() const { return dropped_; }
    [[nodiscard]] bool complete() const { return dropped_.mass == 0 && frontier_.empty(); }
    [[nodiscard]] const Totals<Value>& totals() const { return totals_; }
    [[nodiscard]] std::size_t nodes() const { return nodes_.size(); }
    [[nodiscard]] std::size_t sweeps() const { return 1; }
    [[nodiscard]] std::uint64_t steps() const { return steps_; }

private:
    // Marks both a node without an entry in `following_` and an outcome without a next node.
    static constexpr std::uint32_t kNowhere = 0xffffffffu;

    // The mass alive at one node. `depth` bounds the roundings behind `mass`, growing with each
    // product and sum.
    struct Entry {
        std::uint32_t node;
        Value mass;
        double depth;
    };

    std::uint32_t node(const Balance& balance, std::int32_t state) {
        bool met = false;
        const std::uint32_t i = nodes_.find(books_.key(balance), balance, books_.value(balance), state, met);
        // `met` comes back true for a node just added. `where_` and `plans_` then grow by one
        // slot, so that all three stay indexed by the same node number.
        if (met) {
            where_.push_back(kNowhere);
            plans_.emplace_back();
            if ((nodes_.size() & 1023) == 0) budget();
        }
        return i;
    }

    // Throws once the estimated bytes pass the budget. It is called at every 1024th node and every
    // 4096th step, so the walk can run a little past a limit before it stops.
    void budget() const {
        const double bytes = static_cast<double>(nodes_.size()) * kBytesPerNode +
                             static_cast<double>(frontier_.size() + following_.size()) * kBytesPerMarkEntry +
                             static_cast<double>(finals_.size()) * kBytesPerFinal;
        if (bytes > static_cast<double>(settings_.byte_budget)) {
            // Reports the estimate, or the nodes already stored if they are more. The cap at 1e18
            // keeps the conversion from double to an integer in range.
            const double needed = std::max(settings_.estimated, static_cast<double>(nodes_.size()));
            throw BudgetExceeded{static_cast<std::size_t>(std::min(needed, 1e18)),
                                 static_cast<std::size_t>(std::min(bytes, 1e18))};
        }
        if (Masses::kExact && static_cast<double>(steps_) > static_cast<double>(settings_.node_limit) * 16) {
            throw Refused{"more than " + std::to_string(settings_.node_limit * 16) +
                          " (node, bets) pairs: too large for exact rationals"};
        }
    }

    // Exact masses give 0 here, which passes the comparison in run(), so `settled` is then asked
    // at every 64th bet.
    double frontier_mass() const {
        double m = 0;
        if constexpr (!Masses::kExact) {
            for (const Entry& e : frontier_) m += static_cast<double>(e.mass);
        }
        return m;
    }

    // Every entry of the frontier through one more bet.
    void step() {
        // settle() adds to `following_` and leaves `frontier_` alone, so the reference `e` stays
        // valid through the loop.
        for (Entry& e : frontier_) {
            settle(e);
            if ((++steps_ & 4095) == 0) {
                hooks_.tick(static_cast<std::size_t>(steps_), static_cast<std::size_t>(settings_.estimated));
                budget();
            }
        }
        frontier_.clear();
        // Resets just the slots used in this round, which costs as much as the new frontier and
        // not as much as all nodes. It must come before the swap, while the positions still refer
        // to `following_`.
        for (const Entry& e : following_) where_[e.node] = kNowhere;
        std::swap(frontier_, following_);
    }

    // What a node does with its mass, found once: it ends the session, or
    // bets a stake and sends each outcome to its next node.
    struct Plan {
        bool known = false, bets = false;
        double stake = 0, zero_loss = 0;
        // In the order win, loss, zero, the same as the weights.
        std::array<std::uint32_t, 3> next{kNowhere, kNowhere, kNowhere};
    };

    // Returns a copy, because node() can grow `plans_` and move its elements. For the same reason
    // the plan is built in a local and stored by index at the end.
    Plan plan_of(std::uint32_t i) {
        if (plans_[i].known) return plans_[i];
        const std::size_t s = nodes_.state(i);
        const Balance b = nodes_.balance(i);  // a copy: meeting nodes moves the store
        Plan plan;
        plan.known = true;
        std::optional<Bet<Balance>> bet;
        // No bet is made in a state that is not followed or that ends the session, nor where the
        // books give none; such a node is final.
        if (table_.followed[s] && !table_.ends[s]) bet = books_.bet(b, s);
        if (bet) {
            plan.bets = true;
            plan.stake = bet->stake;
            plan.zero_loss = bet->zero_loss;
            const std::array<Balance, 3> balances{bet->win, bet->loss, bet->zero};
            const std::array<std::int32_t, 3> states{table_.win[s], table_.loss[s], table_.zero[s]};
            for (std::size_t o = 0; o < 3; ++o) {
                // An outcome of probability zero gets no node, so unreachable balances take no
                // memory.
                if (positive_[o]) plan.next[o] = node(balances[o], states[o]);
            }
        }
        return plans_[i] = plan;
    }

    void settle(Entry& e) {
        const Plan plan = plan_of(e.node);
        if (!plan.bets) {
            // The mass can be moved out, since step() clears the frontier once all its entries are
            // settled.
            book_final(nodes_.balance(e.node), static_cast<double>(bets_), std::move(e.mass), e.depth);
            return;
        }
        count_bet(plan, e.mass, e.depth);
        for (std::size_t o = 0; o < 3; ++o) {
            if (plan.next[o] != kNowhere)
                push(plan.next[o], masses_.times(e.mass, masses_.weight(o)),
                     e.depth + 2);  // the weight's rounding and the product's
        }
    }

    // Mass reaching the same node in the same round is merged: 0.2 from a win and 0.1 from a loss
    // become one entry of 0.3. The threshold is tested on each arriving part before merging, and a
    // part below it is added to `dropped_`.
    void push(std::uint32_t j, Value&& mass, double depth) {
        if (Masses::below(mass, settings_.threshold)) {
            add_open(dropped_, j, static_cast<double>(bets_ + 1), mass);
            return;
        }
        std::uint32_t& at = where_[j];
        if (at == kNowhere) {
            at = static_cast<std::uint32_t>(following_.size());
            following_.push_back(Entry{j, std::move(mass), depth});
            return;
        }
        Entry& e = following_[at];
        masses_.add_to(e.mass, mass);
        // The sum is as deep as its deeper part plus its own rounding: depths 4 and 6 give 7.
        e.depth = std::max(e.depth, depth) + 1;
    }

    void count_bet(const Plan& bet, const Value& mass, double depth) {
        masses_.add_to(totals_.bets, mass);
        totals_.bets_depth = std::max(totals_.bets_depth, depth) + 1;
        masses_.add_to(totals_.wagered, masses_.times_number(mass, bet.stake));
        totals_.wagered_depth = std::max(totals_.wagered_depth, depth + 1) + 1;
        if constexpr (!Masses::kExact) {
            // The expected gain of this bet per unit of mass. With weights 0.5, 0.4 and 0.1, a
            // stake of 10 and a zero loss of 5, it is 10 * 0.1 - 0.1 * 5 = 0.5.
            const Mass gain =
                static_cast<Mass>(bet.stake) * gain_rate_ - settings_.weights[2] * static_cast<Mass>(bet.zero_loss);
            (gain >= 0 ? totals_.gain_up : totals_.gain_down) += mass * (gain >= 0 ? gain : -gain);
            totals_.gain_depth = std::max(totals_.gain_depth, depth + 4) + 1;
        }
    }

    void book_final(const Balance& b, double mark, Value&& mass, double depth) {
        finals_.book(b, mark, std::move(mass), depth);
    }

    // Adds nothing for exact masses, so carried() and dropped() hold no mass in that case.
    void add_open(OpenMass& open, std::uint32_t i, double mark, const Value& mass) const {
        if constexpr (!Masses::kExact) {
            const double v = nodes_.value(i);
            open.add(static_cast<double>(mass), v - books_.floor(), v - books_.initial(), mark,
                     settings_.chance.of_goal(v), settings_.chance.of_profit(v));
        }
    }

    const StateTable& table_;
    Books& books_;
    const Masses& masses_;
    const WalkSettings& settings_;
    Hooks& hooks_;
    Nodes<Balance> nodes_;
    // Win weight less loss weight: the average gain of a stake of 1, before the zero's loss.
    Mass gain_rate_;
    std::array<bool, 3> positive_;
    std::vector<Entry> frontier_, following_;
    std::vector<std::uint32_t> where_;  // per node: its entry in `following_`
    std::vector<Plan> plans_;
    // `bets_` counts rounds, `steps_` the entries settled in them; the work limit applies to
    // `steps_`.
    std::uint64_t bets_ = 0, steps_ = 0;
    Totals<Value> totals_;
    OpenMass dropped_;
    FinalTable<Books, Masses> finals_;
};

}  // namespace ascendra_engine
