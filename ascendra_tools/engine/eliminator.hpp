// The system walk over a finite set of nodes, solved by elimination rather
// than passes: for chains that go back and forth (flat betting, 1-3-2-6,
// Oscar's grind) a pass moves probability one step back at a time, and the
// passes needed grow with the square of the bankroll; eliminating the nodes
// in the walk's own order takes one sweep.
//
// Lattice books hold every balance between the floor and the goal plus one
// stake, so the walk first meets every node the session can reach (with its
// mark, for the largest stake or the lowest balance), then finds the
// expected visits x of every node, x = e_start (I - P)^-1, by state
// reduction in the order: eliminating node i pushes its source forward
// (b_j += b_i P_ij / d_i) and reroutes each edge into it from a node k not yet
// eliminated (P_kj += P_ki P_ij / d_i, and so into the exit), where d_i, the
// weight leaving i, is summed from its out-edges and exit, never 1 - P_ii
// (every number a sum of products of nonnegative ones); then back-substitutes
// x_i = (b_i + sum_k x_k P_ki) / d_i in the reverse order. Exact numbers give
// the exact visits; with Masses, the residual r = e_start + x P - x of the
// visits found bounds their error rigorously: the true figures differ from
// those of x by r (I - P)^-1 f, which is what probability |r_i| placed at node
// i could still add (walk_bounds.hpp), so the residual joins the open mass.
#pragma once

#include "ascendra_tools/engine/walker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace ascendra_engine {

template <typename Books, typename Masses>
class Eliminator {
public:
    using Balance = typename Books::Balance;
    using Value = typename Masses::Value;
    static constexpr std::uint32_t kNone = 0xffffffffu;

    Eliminator(const StateTable& table, Books& books, const Masses& masses, const WalkSettings& settings, Hooks& hooks)
        : table_(table),
          books_(books),
          masses_(masses),
          settings_(settings),
          hooks_(hooks),
          nodes_(table, books.base_value()),
          positive_{settings.p_win > 0, settings.p_lose > 0, settings.p_zero > 0} {}

    void run() {
        discover();
        eliminate();
        substitute();
        account();
        if constexpr (!Masses::kExact) residual();
    }

    std::vector<FinalRow<Value>> take_finals() {
        std::vector<FinalRow<Value>> rows;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (bet_[i] || !Masses::nonzero(x_[i])) continue;
            const Balance& b = nodes_.balance(static_cast<std::uint32_t>(i));
            std::int64_t units = 0;
            if constexpr (std::is_same_v<Balance, std::int64_t>) units = b;
            rows.push_back(FinalRow<Value>{books_.value(b), units, mark_[i], std::move(x_[i]), 0,
                                           books_.reaches_goal(b), books_.in_profit(b)});
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.value != b.value ? a.value < b.value : a.mark < b.mark;
        });
        // Final nodes of several states at one balance and mark are one final.
        std::vector<FinalRow<Value>> merged;
        for (auto& row : rows) {
            if (!merged.empty() && merged.back().value == row.value && merged.back().mark == row.mark) {
                masses_.add_to(merged.back().mass, row.mass);
            } else {
                merged.push_back(std::move(row));
            }
        }
        return merged;
    }

    template <typename F>
    void each_final(F&& f) const {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (bet_[i] || !Masses::nonzero(x_[i])) continue;
            const Balance& b = nodes_.balance(static_cast<std::uint32_t>(i));
            f(books_.value(b), mark_[i], x_[i], 0.0, books_.reaches_goal(b), books_.in_profit(b));
        }
    }

    [[nodiscard]] OpenMass carried() const { return residual_; }
    [[nodiscard]] const OpenMass& dropped() const { return dropped_; }
    // Every node the session can reach was met (the residual moves probability among them only).
    [[nodiscard]] bool complete() const { return true; }
    [[nodiscard]] const Totals<Value>& totals() const { return totals_; }
    [[nodiscard]] std::size_t nodes() const { return nodes_.size(); }
    [[nodiscard]] std::size_t sweeps() const { return 1; }
    [[nodiscard]] std::uint64_t steps() const { return steps_; }

private:
    struct Edge {
        std::uint32_t to;
        Value weight;
    };
    // A node's row of the system as it is reduced.
    struct Row {
        std::vector<Edge> out, lower;  // lower: the edges into it from nodes eliminated after it
        std::vector<std::uint32_t> in;
        Value self{}, exit{}, source{}, divisor{};
    };

    std::uint32_t node(const Balance& balance, std::int32_t state, double mark) {
        bool met = false;
        const std::uint32_t i = nodes_.find(books_.key(balance), balance, books_.value(balance), state, met,
                                            std::bit_cast<std::uint64_t>(mark + 0.0));
        if (met) {
            mark_.push_back(mark);
            rows_.emplace_back();
            bet_.emplace_back();
            next_.push_back({kNone, kNone, kNone});
            if (Masses::kExact && nodes_.size() > settings_.node_limit) {
                throw Refused{"more than " + std::to_string(settings_.node_limit) +
                              " nodes: too large for exact rationals"};
            }
            if ((nodes_.size() & 1023) == 0) budget();
        }
        return i;
    }

    // Each node is met once and eliminated once: twice the nodes, as estimated or as met.
    [[nodiscard]] std::size_t expected() const {
        return 2 * std::max(static_cast<std::size_t>(settings_.estimated), nodes_.size());
    }

    void budget() const {
        const double bytes = static_cast<double>(nodes_.size()) * kBytesPerEliminatedNode +
                             static_cast<double>(edges_) * kBytesPerEliminatedEdge;
        if (bytes > static_cast<double>(settings_.byte_budget)) {
            const double needed = std::max(settings_.estimated, static_cast<double>(nodes_.size()));
            throw BudgetExceeded{static_cast<std::size_t>(std::min(needed, 1e18)),
                                 static_cast<std::size_t>(std::min(bytes, 1e18))};
        }
    }

    // Every node the session can reach from the start, with its bet and its edges.
    void discover() {
        const Balance start = books_.start();
        const double first = settings_.mark == Mark::low ? books_.value(start) : 0.0;
        start_ = node(start, 0, first);
        masses_.add_to(rows_[start_].source, masses_.one());
        for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
            const std::size_t s = nodes_.state(i);
            const Balance b = nodes_.balance(i);
            std::optional<Bet<Balance>> bet;
            if (table_.followed[s] && !table_.ends[s]) bet = books_.bet(b, s);
            if (!bet) {
                rows_[i].exit = masses_.one();
                continue;
            }
            bet_[i] = bet;
            const std::array<Balance, 3> balances{bet->win, bet->loss, bet->zero};
            const std::array<std::int32_t, 3> states{table_.win[s], table_.loss[s], table_.zero[s]};
            for (std::size_t o = 0; o < 3; ++o) {
                if (!positive_[o]) continue;
                const std::uint32_t j = node(balances[o], states[o], next_mark(mark_[i], *bet, balances[o]));
                next_[i][o] = j;
                add_edge(i, j, masses_.weight(o));
            }
            if ((++steps_ & 4095) == 0) hooks_.tick(static_cast<std::size_t>(steps_), expected());
        }
    }

    double next_mark(double mark, const Bet<Balance>& bet, const Balance& balance) const {
        if (settings_.mark == Mark::peak) return std::max(mark, bet.stake);
        if (settings_.mark == Mark::low) return std::min(mark, books_.value(balance));
        return 0;
    }

    void add_edge(std::uint32_t k, std::uint32_t j, Value&& weight) {
        Row& row = rows_[k];
        if (j == k) {
            masses_.add_to(row.self, weight);
            return;
        }
        for (Edge& e : row.out) {
            if (e.to == j) {
                masses_.add_to(e.weight, weight);
                return;
            }
        }
        row.out.push_back(Edge{j, std::move(weight)});
        rows_[j].in.push_back(k);
        ++edges_;
    }

    void eliminate() {
        order_.resize(nodes_.size());
        std::iota(order_.begin(), order_.end(), 0u);
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) { return nodes_.before(a, b); });
        position_.resize(nodes_.size());
        for (std::uint32_t t = 0; t < order_.size(); ++t) position_[order_[t]] = t;
        for (const std::uint32_t i : order_) {
            eliminate_one(i);
            if ((++steps_ & 4095) == 0) {
                hooks_.tick(static_cast<std::size_t>(steps_), expected());
                budget();
            }
        }
    }

    void eliminate_one(std::uint32_t i) {
        Row& row = rows_[i];
        Value divisor = masses_.copy(row.exit);  // every weight leaving i, summed: never 1 - P_ii
        for (const Edge& e : row.out) masses_.add_to(divisor, e.weight);
        if (!Masses::nonzero(divisor)) throw Refused{"a node of the session that it never leaves"};
        if (Masses::nonzero(row.source)) {
            const Value share = masses_.times(row.source, masses_.visits(divisor));
            for (const Edge& e : row.out) masses_.add_to(rows_[e.to].source, masses_.times(share, e.weight));
        }
        for (const std::uint32_t k : std::exchange(row.in, {})) {
            if (position_[k] < position_[i]) continue;  // eliminated already: its edge to i went with it
            Value into = take_edge(k, i);
            if (!Masses::nonzero(into)) continue;
            const Value scale = masses_.times(into, masses_.visits(divisor));
            reroute(k, row.out, scale);
            if (Masses::nonzero(row.exit)) masses_.add_to(rows_[k].exit, masses_.times(scale, row.exit));
            row.lower.push_back(Edge{k, std::move(into)});
        }
        edges_ -= row.out.size();
        std::vector<Edge>().swap(row.out);
        row.divisor = std::move(divisor);
    }

    // Adds scale times each edge of `out` to k's row, as add_edge would one
    // by one, in the same order (so to the same sums), but finding k's edge
    // to each node through `slot_` rather than a search of the row: where
    // elimination fills the rows in (bold play's long edges), the search
    // made each step cost the product of three rows' lengths.
    void reroute(std::uint32_t k, const std::vector<Edge>& out, const Value& scale) {
        std::vector<Edge>& into = rows_[k].out;
        slot_.resize(nodes_.size(), kNoSlot);
        for (std::uint32_t n = 0; n < into.size(); ++n) slot_[into[n].to] = n;
        for (const Edge& e : out) {
            Value weight = masses_.times(scale, e.weight);
            if (e.to == k) {
                masses_.add_to(rows_[k].self, weight);
            } else if (const std::uint32_t n = slot_[e.to]; n != kNoSlot) {
                masses_.add_to(into[n].weight, weight);
            } else {
                slot_[e.to] = static_cast<std::uint32_t>(into.size());
                into.push_back(Edge{e.to, std::move(weight)});
                rows_[e.to].in.push_back(k);
                ++edges_;
            }
        }
        for (const Edge& e : into) slot_[e.to] = kNoSlot;
    }

    // The weight of k's edge to i, taken out of k's row (none: empty).
    Value take_edge(std::uint32_t k, std::uint32_t i) {
        auto& out = rows_[k].out;
        for (std::size_t n = 0; n < out.size(); ++n) {
            if (out[n].to != i) continue;
            Value weight = std::move(out[n].weight);
            out[n] = std::move(out.back());
            out.pop_back();
            --edges_;
            return weight;
        }
        return Value{};
    }

    void substitute() {
        x_.resize(nodes_.size());
        for (std::size_t t = order_.size(); t-- > 0;) {
            const std::uint32_t i = order_[t];
            Row& row = rows_[i];
            Value sum = masses_.copy(row.source);
            for (const Edge& e : row.lower) masses_.add_to(sum, masses_.times(x_[e.to], e.weight));
            if (Masses::nonzero(sum)) x_[i] = masses_.times(sum, masses_.visits(row.divisor));
            row = Row{};
        }
    }

    // The expectations of the visits: each bet's count, stake and gain.
    void account() {
        const Mass rate = settings_.weights[0] - settings_.weights[1];
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (!bet_[i] || !Masses::nonzero(x_[i])) continue;
            const Value& visits = x_[i];
            masses_.add_to(totals_.bets, visits);
            masses_.add_to(totals_.wagered, masses_.times_number(visits, bet_[i]->stake));
            if constexpr (!Masses::kExact) {
                const Mass gain = static_cast<Mass>(bet_[i]->stake) * rate -
                                  settings_.weights[2] * static_cast<Mass>(bet_[i]->zero_loss);
                (gain >= 0 ? totals_.gain_up : totals_.gain_down) += visits * (gain >= 0 ? gain : -gain);
            }
        }
        // Sums of n nonnegative terms: n + 4 roundings (a term's own included); x's error is the residual's.
        const auto n = static_cast<double>(nodes_.size());
        totals_.bets_depth = n + 4;
        totals_.wagered_depth = n + 5;
        totals_.gain_depth = n + 8;
    }

    // r_j = [j = start] + sum_k x_k P_kj - x_j for every node, each with the
    // bound on its own rounding: the sum of n_j + 1 products of nonnegative
    // terms and one difference, within (n_j + 3) units of the larger side,
    // and one unit more for the weights' own rounding (P_kj within one of the
    // wheel's exact fraction).
    void residual() {
        std::vector<Mass> inflow(nodes_.size(), 0);
        std::vector<std::uint32_t> terms(nodes_.size(), 0);
        inflow[start_] = 1;
        for (std::size_t k = 0; k < nodes_.size(); ++k) {
            if (!bet_[k]) continue;
            for (std::size_t o = 0; o < 3; ++o) {
                const std::uint32_t j = next_[k][o];
                if (j == kNone) continue;
                inflow[j] += x_[k] * masses_.weight(o);
                ++terms[j];
            }
        }
        for (std::uint32_t j = 0; j < nodes_.size(); ++j) {
            const Mass r = inflow[j] - x_[j];
            const Mass rounding = static_cast<Mass>(terms[j] + 4) * static_cast<Mass>(kMassUnit) * (inflow[j] + x_[j]);
            // Below the smallest normal Mass a product is off by its smallest step at most; as a double,
            // the bound is off by the double's: each product, the difference and the conversion.
            const double bound = static_cast<double>((r < 0 ? -r : r) + rounding) +
                                 static_cast<double>(terms[j] + 3) * std::numeric_limits<double>::denorm_min();
            const double v = nodes_.value(j);
            residual_.add(bound, v - books_.floor(), v - books_.initial(), mark_[j], settings_.chance.of_goal(v),
                          settings_.chance.of_profit(v));
        }
    }

    const StateTable& table_;
    Books& books_;
    const Masses& masses_;
    const WalkSettings& settings_;
    Hooks& hooks_;
    Nodes<Balance> nodes_;
    std::array<bool, 3> positive_;
    std::uint32_t start_ = 0;
    std::vector<double> mark_;
    std::vector<Row> rows_;
    std::vector<std::optional<Bet<Balance>>> bet_;
    std::vector<std::array<std::uint32_t, 3>> next_;
    std::vector<std::uint32_t> order_, position_;
    static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> slot_;  // while a row is rerouted: where its edge to each node sits
    std::vector<Value> x_;
    std::size_t edges_ = 0;
    std::uint64_t steps_ = 0;
    Totals<Value> totals_;
    OpenMass dropped_, residual_;
};

}  // namespace ascendra_engine
