// The pass loop of the system walk. Probability starts at the first node;
// settling a node pushes its pending mass through its bet to the nodes each
// outcome leads to. A successor that comes before the node in the order (it
// was passed already) gets its mass carried to the next pass; a successor
// that is the node itself (same balance, same state) is folded in as a
// geometric number of visits, 1 / out with `out` the sum of the other
// weights (no subtraction). Mass below the threshold is dropped and counted
// (with the room it had) rather than pushed. Passes repeat while carried
// mass can still move a figure (the caller's `settled` says) and the work
// limit allows.
#pragma once

#include "ascendra_tools/engine/walk_books.hpp"
#include "ascendra_tools/engine/walk_masses.hpp"
#include "ascendra_tools/engine/walk_nodes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ascendra_engine {

struct WalkSettings {
    Mark mark = Mark::none;
    Mass threshold = 0;  // mass below this is dropped
    double p_win = 0, p_lose = 0, p_zero = 0;
    // The same as Masses (win, lose, zero), each within one Mass rounding of the wheel's exact fraction:
    // a bet's expected gain is their difference, which the doubles would leave 1e-15 off.
    std::array<Mass, 3> weights{};
    std::size_t byte_budget = 0;
    std::uint64_t work_limit = 0;
    std::size_t node_limit = 0;  // exact mode
    double estimated = 0;        // the nodes the budget was checked against
    Chance chance;               // of the goal and of a profit, from a node
};

// A final balance and mark of the walk, in the books' own measure.
template <typename Value>
struct FinalRow {
    double value;
    std::int64_t units;  // lattice books: the balance in units from the initial one
    double mark;
    Value mass;
    double depth;
    bool goal, profit;
};

// The final table of a walk, as the passes and the bet-by-bet walk build it:
// one row per (balance, mark), -0.0 and 0.0 one mark, its mass summed and its
// rounding depth counted.
template <typename Books, typename Masses>
class FinalTable {
public:
    using Balance = typename Books::Balance;
    using Value = typename Masses::Value;

    FinalTable(const Books& books, const Masses& masses) : books_(books), masses_(masses) {}

    [[nodiscard]] std::size_t size() const { return mass_.size(); }

    void book(const Balance& b, double mark, Value&& mass, double depth) {
        const Key key{books_.key(b), std::bit_cast<std::uint64_t>(mark + 0.0)};
        auto [where, inserted] = index_.try_emplace(key, mass_.size());
        if (inserted) {
            balance_.push_back(b);
            mark_.push_back(mark);
            mass_.push_back(Value{});
            depth_.push_back(0);
        }
        const std::size_t k = where->second;
        masses_.add_to(mass_[k], mass);
        depth_[k] = std::max(depth_[k], depth) + 1;
    }

    // The rows by increasing balance then mark (the table gives them up).
    std::vector<FinalRow<Value>> take() {
        std::vector<FinalRow<Value>> rows;
        rows.reserve(mass_.size());
        for (std::size_t k = 0; k < mass_.size(); ++k) {
            const Balance& b = balance_[k];
            std::int64_t units = 0;
            if constexpr (std::is_same_v<Balance, std::int64_t>) units = b;
            rows.push_back(FinalRow<Value>{books_.value(b), units, mark_[k], std::move(mass_[k]), depth_[k],
                                           books_.reaches_goal(b), books_.in_profit(b)});
        }
        std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
            return x.value != y.value ? x.value < y.value : x.mark < y.mark;
        });
        return rows;
    }

    // Calls f(value, mark, mass, depth, goal, profit) for each row met so far.
    template <typename F>
    void each(F&& f) const {
        for (std::size_t k = 0; k < mass_.size(); ++k) {
            const Balance& b = balance_[k];
            f(books_.value(b), mark_[k], mass_[k], depth_[k], books_.reaches_goal(b), books_.in_profit(b));
        }
    }

private:
    struct Key {
        std::uint64_t balance, mark;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept {
            constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15, kOffset = 0x632BE59BD9B4E019,
                                    kMix = 0xBF58476D1CE4E5B9;
            const std::uint64_t h = (k.balance * kSpread) ^ (k.mark + kOffset);
            return static_cast<std::size_t>((h ^ (h >> 31)) * kMix);
        }
    };

    const Books& books_;
    const Masses& masses_;
    std::unordered_map<Key, std::size_t, Hash> index_;
    std::vector<Balance> balance_;
    std::vector<double> mark_;
    std::vector<Value> mass_;
    std::vector<double> depth_;
};

// The expectations accumulated bet by bet: bets, amount wagered (in the
// books' measure), and (native) each bet's expected gain, its positive and
// negative parts apart.
template <typename Value>
struct Totals {
    Value bets{}, wagered{};
    double bets_depth = 0, wagered_depth = 0;
    Mass gain_up = 0, gain_down = 0;
    double gain_depth = 0;
};

template <typename Books, typename Masses>
class Walker {
public:
    using Balance = typename Books::Balance;
    using Value = typename Masses::Value;

    Walker(const StateTable& table, Books& books, const Masses& masses, const WalkSettings& settings, Hooks& hooks)
        : table_(table),
          books_(books),
          masses_(masses),
          settings_(settings),
          hooks_(hooks),
          nodes_(table, books.base_value()),
          pending_(masses, settings.mark != Mark::none),
          carry_(masses, settings.mark != Mark::none),
          gain_rate_(settings.weights[0] - settings.weights[1]),
          positive_{settings.p_win > 0, settings.p_lose > 0, settings.p_zero > 0},
          finals_(books, masses) {
        // The nodes the estimate expects, as many as the budget holds at most: reserved, never touched before use.
        const double budget_nodes = static_cast<double>(settings.byte_budget / kBytesPerNode);
        const auto expected = static_cast<std::size_t>(std::min(settings.estimated, budget_nodes));
        nodes_.reserve(expected);
        pending_.reserve(expected);
        carry_.reserve(expected);
        carried_flag_.reserve(expected);
    }

    // `settled(walker)` judges the mass carried after a pass: 1 or more when it
    // can move no figure past the tolerance, else the share of it that could
    // be left; it is asked again once the carried mass has fallen that far.
    template <typename Settled>
    void run(Settled&& settled) {
        const Balance start = books_.start();
        bool met = false;
        const std::uint32_t first = node(start, 0, met);
        pending_.add(first, first_mark(start), masses_.one(), 0);
        nodes_.push(first);
        double next_check = std::numeric_limits<double>::infinity();
        for (;;) {
            ++sweeps_;
            sweep();
            if (carried_.empty()) break;
            if (carried_mass_ <= next_check) {
                const double share = settled(*this);
                if (share >= 1) break;
                next_check = carried_mass_ * share;
            }
            if (steps_ >= settings_.work_limit) break;
            if constexpr (Masses::kExact) {
                // Mass that comes back across the order (a float rounding that lifts a balance) is walked
                // again, exactly: a chain without cycles needs fewer passes than it has nodes, one with a
                // cycle never ends.
                if (sweeps_ > nodes_.size()) {
                    throw Refused{"the session can come back to a balance it left: no finite exact walk"};
                }
            }
            release_carry();
        }
    }

    // The final table, by increasing balance then mark (the walker gives it up).
    std::vector<FinalRow<Value>> take_finals() { return finals_.take(); }

    template <typename F>
    void each_final(F&& f) const {
        finals_.each(std::forward<F>(f));
    }

    // The mass still carried to a next pass, with the moments its bounds need.
    [[nodiscard]] OpenMass carried() const {
        OpenMass open;
        for (const std::uint32_t i : carried_) {
            carry_.each(i, [&](double mark, const Value& mass) { add_open(open, i, mark, mass); });
        }
        return open;
    }

    [[nodiscard]] const Totals<Value>& totals() const { return totals_; }
    [[nodiscard]] const OpenMass& dropped() const { return dropped_; }
    [[nodiscard]] std::size_t nodes() const { return nodes_.size(); }
    [[nodiscard]] std::size_t sweeps() const { return sweeps_; }
    [[nodiscard]] std::uint64_t steps() const { return steps_; }
    // Every node met was settled: nothing dropped, nothing still carried.
    [[nodiscard]] bool complete() const { return dropped_.mass == 0 && carried_.empty(); }

private:
    struct Move {
        std::uint32_t node;
        Value weight;
        double value;  // the balance it leads to
    };
    struct Moves {
        std::array<Move, 3> to{};
        std::size_t count = 0;
        Value self{}, visits{};
        bool loops = false;
        double depth = 0;  // roundings in `visits`
    };

    std::uint32_t node(const Balance& balance, std::int32_t state, bool& met) {
        const std::uint32_t i = nodes_.find(books_.key(balance), balance, books_.value(balance), state, met);
        if (met) {
            pending_.grow(nodes_.size());
            carry_.grow(nodes_.size());
            carried_flag_.push_back(0);
            if (Masses::kExact && nodes_.size() > settings_.node_limit) {
                throw Refused{"more than " + std::to_string(settings_.node_limit) +
                              " nodes: too large for exact rationals"};
            }
            if ((nodes_.size() & 1023) == 0) budget();
        }
        return i;
    }

    void budget() const {
        const double entries = static_cast<double>(pending_.entries() + carry_.entries());
        const double bytes = static_cast<double>(nodes_.size()) * kBytesPerNode + entries * kBytesPerMarkEntry +
                             static_cast<double>(finals_.size()) * kBytesPerFinal;
        if (bytes > static_cast<double>(settings_.byte_budget)) {
            const double needed = std::max(settings_.estimated, static_cast<double>(nodes_.size()) + entries);
            throw BudgetExceeded{static_cast<std::size_t>(std::min(needed, 1e18)),
                                 static_cast<std::size_t>(std::min(std::max(bytes, needed * kBytesPerNode), 1e18))};
        }
    }

    void sweep() {
        while (nodes_.waiting()) {
            settle(nodes_.pop());
            if ((++steps_ & 4095) == 0) {
                hooks_.tick(static_cast<std::size_t>(steps_), static_cast<std::size_t>(settings_.estimated));
                budget();
            }
        }
    }

    void settle(std::uint32_t i) {
        const std::size_t s = nodes_.state(i);
        const Balance b = nodes_.balance(i);  // a copy: meeting nodes moves the store
        std::optional<Bet<Balance>> bet;
        if (table_.followed[s] && !table_.ends[s]) bet = books_.bet(b, s);
        if (!bet) {
            pending_.drain(
                i, [&](double mark, Value&& mass, double depth) { book_final(b, mark, std::move(mass), depth); });
            return;
        }
        const Moves moves = moves_of(i, *bet, s);
        if (settings_.mark != Mark::none) {
            play_marked(i, *bet, moves);
            return;
        }
        pending_.drain(
            i, [&](double mark, Value&& mass, double depth) { play(i, *bet, moves, mark, std::move(mass), depth); });
    }

    // A node's whole list of marks through its bet: each move maps the marks
    // in order, so each successor gets one sorted batch, merged in one pass.
    void play_marked(std::uint32_t i, const Bet<Balance>& bet, const Moves& moves) {
        using Entry = typename Slots<Masses>::Entry;
        std::vector<Entry> entries = pending_.take(i);
        steps_ += entries.size() > 0 ? entries.size() - 1 : 0;  // the work limit counts each mark's settlement
        for (Entry& e : entries) {
            if (moves.loops) e.mass = masses_.times(e.mass, moves.visits);
            e.depth += moves.depth + (moves.loops ? 1 : 0);
            count_bet(bet, e.mass, e.depth);
        }
        for (std::size_t k = 0; k < moves.count; ++k) {
            const Move& move = moves.to[k];
            std::vector<Entry> batch;
            for (const Entry& e : entries) {
                Value mass = masses_.times(e.mass, move.weight);
                const double mark = next_mark(e.mark, bet, move.value);
                if (Masses::below(mass, settings_.threshold)) {
                    add_open(dropped_, move.node, mark, mass);
                } else if (!batch.empty() && batch.back().mark == mark) {
                    masses_.add_to(batch.back().mass, mass);
                    batch.back().depth = std::max(batch.back().depth, e.depth + 2) + 1;
                } else {
                    batch.push_back(Entry{mark, std::move(mass), e.depth + 2});
                }
            }
            if (!batch.empty()) send_sorted(i, move.node, std::move(batch));
        }
    }

    Moves moves_of(std::uint32_t i, const Bet<Balance>& bet, std::size_t s) {
        const std::array<Balance, 3> balances{bet.win, bet.loss, bet.zero};
        const std::array<std::int32_t, 3> states{table_.win[s], table_.loss[s], table_.zero[s]};
        Moves moves;
        Value out{};
        for (std::size_t o = 0; o < 3; ++o) {
            if (!positive_[o]) continue;
            bool met = false;
            const std::uint32_t j = node(balances[o], states[o], met);
            if (j == i) {
                masses_.add_to(moves.self, masses_.weight(o));
                moves.loops = true;
                continue;
            }
            masses_.add_to(out, masses_.weight(o));
            moves.to[moves.count++] = Move{j, masses_.weight(o), books_.value(balances[o])};
        }
        if (moves.loops) {
            if (moves.count == 0) throw Refused{"a bet that changes nothing never ends the session"};
            moves.visits = masses_.visits(out);
            moves.depth = 4;  // the weights', two additions and a division
        }
        return moves;
    }

    void play(std::uint32_t i, const Bet<Balance>& bet, const Moves& moves, double mark, Value&& mass, double depth) {
        const Value through = moves.loops ? masses_.times(mass, moves.visits) : std::move(mass);
        const double d = depth + moves.depth + (moves.loops ? 1 : 0);
        count_bet(bet, through, d);
        for (std::size_t k = 0; k < moves.count; ++k) {
            const Move& move = moves.to[k];
            // the weight's own rounding and the product's
            send(i, move.node, next_mark(mark, bet, move.value), masses_.times(through, move.weight), d + 2);
        }
    }

    void count_bet(const Bet<Balance>& bet, const Value& through, double depth) {
        masses_.add_to(totals_.bets, through);
        totals_.bets_depth = std::max(totals_.bets_depth, depth) + 1;
        masses_.add_to(totals_.wagered, masses_.times_number(through, bet.stake));
        totals_.wagered_depth = std::max(totals_.wagered_depth, depth + 1) + 1;
        if constexpr (!Masses::kExact) {
            // p_win S - p_lose S - p_zero (S - h): the rate of two doubles is exact in a Mass.
            const Mass gain =
                static_cast<Mass>(bet.stake) * gain_rate_ - settings_.weights[2] * static_cast<Mass>(bet.zero_loss);
            (gain >= 0 ? totals_.gain_up : totals_.gain_down) += through * (gain >= 0 ? gain : -gain);
            totals_.gain_depth = std::max(totals_.gain_depth, depth + 4) + 1;
        }
    }

    void send(std::uint32_t from, std::uint32_t to, double mark, Value&& mass, double depth) {
        if (Masses::below(mass, settings_.threshold)) {
            add_open(dropped_, to, mark, mass);
            return;
        }
        if (nodes_.before(to, from)) {
            if constexpr (!Masses::kExact) carried_mass_ += static_cast<double>(mass);
            carry_.add(to, mark, std::move(mass), depth);
            if (carried_flag_[to] == 0) {
                carried_flag_[to] = 1;
                carried_.push_back(to);
            }
            return;
        }
        pending_.add(to, mark, std::move(mass), depth);
        nodes_.push(to);
    }

    void send_sorted(std::uint32_t from, std::uint32_t to, std::vector<typename Slots<Masses>::Entry>&& batch) {
        if (nodes_.before(to, from)) {
            if constexpr (!Masses::kExact) {
                for (const auto& e : batch) carried_mass_ += static_cast<double>(e.mass);
            }
            carry_.add_sorted(to, std::move(batch));
            if (carried_flag_[to] == 0) {
                carried_flag_[to] = 1;
                carried_.push_back(to);
            }
            return;
        }
        pending_.add_sorted(to, std::move(batch));
        nodes_.push(to);
    }

    void release_carry() {
        for (const std::uint32_t i : carried_) {
            carried_flag_[i] = 0;
            if (settings_.mark != Mark::none) {
                pending_.add_sorted(i, carry_.take(i));
            } else {
                carry_.drain(
                    i, [&](double mark, Value&& mass, double depth) { pending_.add(i, mark, std::move(mass), depth); });
            }
            nodes_.push(i);
        }
        carried_.clear();
        carried_mass_ = 0;
    }

    void book_final(const Balance& b, double mark, Value&& mass, double depth) {
        finals_.book(b, mark, std::move(mass), depth);
    }

    double first_mark(const Balance& start) const { return settings_.mark == Mark::low ? books_.value(start) : 0.0; }
    // The largest stake or the lowest balance (the bets are walked bet by bet, bet_by_bet.hpp):
    // a visit back to the node itself changes neither, so it folds in as for no mark.
    double next_mark(double mark, const Bet<Balance>& bet, double balance) const {
        if (settings_.mark == Mark::peak) return std::max(mark, bet.stake);
        if (settings_.mark == Mark::low) return std::min(mark, balance);
        return 0;
    }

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
    Slots<Masses> pending_, carry_;
    Mass gain_rate_;
    std::array<bool, 3> positive_;  // the outcomes that can happen: win, loss, zero
    std::vector<std::uint32_t> carried_;
    std::vector<char> carried_flag_;
    double carried_mass_ = 0;  // what the pass carried, summed as it went
    Totals<Value> totals_;
    OpenMass dropped_;
    std::size_t sweeps_ = 0;
    std::uint64_t steps_ = 0;
    FinalTable<Books, Masses> finals_;
};

}  // namespace ascendra_engine
