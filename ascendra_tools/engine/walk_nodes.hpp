// The nodes of the system walk and their order. A node is (balance, system
// state), numbered in the order the walk meets it. Nodes are settled in the
// order of their priority, balance + offset(state) x base stake, highest
// first when the system says `descending`, else lowest first; ties by the
// state's rank (lower first), then by the order of meeting. The priority is
// computed once per node and kept, so the order is total and never changes
// (correctness never depends on it: mass sent to a node earlier in the order
// waits for the next pass).
//
// Each node holds probability waiting to be settled (`Slots`): one mass, or
// with a mark one mass per mark value, each with its depth of roundings.
#pragma once

#include "ascendra_tools/engine/system_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace ascendra_engine {

template <typename Balance>
class Nodes {
public:
    Nodes(const StateTable& table, double base_value) : table_(table), base_(base_value) {}

    // The node of (balance, state), met now when `met` comes back true; a
    // walk that keeps its mark in the node (not in its slots) gives it too.
    std::uint32_t find(std::uint64_t key, const Balance& balance, double value, std::int32_t state, bool& met,
                       std::uint64_t mark = 0) {
        if (2 * (state_.size() + 1) > index_.size()) grow();
        const Key wanted{key, mark, state};
        const std::size_t mask = index_.size() - 1;
        for (std::size_t at = hash(wanted) & mask;; at = (at + 1) & mask) {
            Slot& slot = index_[at];
            if (slot.node == kFree) {
                met = true;
                slot = Slot{wanted, add(balance, value, state)};
                return slot.node;
            }
            if (slot.key == wanted) {
                met = false;
                return slot.node;
            }
        }
    }

    // Room for `nodes` nodes (what the walk expects to meet), so that none moves as they come.
    void reserve(std::size_t nodes) {
        balance_.reserve(nodes);
        value_.reserve(nodes);
        priority_.reserve(nodes);
        state_.reserve(nodes);
        queued_.reserve(nodes);
    }

    [[nodiscard]] std::size_t size() const { return state_.size(); }
    [[nodiscard]] const Balance& balance(std::uint32_t i) const { return balance_[i]; }
    [[nodiscard]] double value(std::uint32_t i) const { return value_[i]; }
    [[nodiscard]] std::size_t state(std::uint32_t i) const { return static_cast<std::size_t>(state_[i]); }

    // Node a is settled before node b.
    [[nodiscard]] bool before(std::uint32_t a, std::uint32_t b) const {
        const double pa = priority_[a], pb = priority_[b];
        if (pa != pb) return table_.descending ? pa > pb : pa < pb;
        const std::int64_t ra = table_.rank[state(a)], rb = table_.rank[state(b)];
        if (ra != rb) return ra < rb;
        return a < b;
    }

    // The nodes waiting to be settled, the first in the order on top.
    void push(std::uint32_t i) {
        if (queued_[i] != 0) return;
        queued_[i] = 1;
        heap_.push_back(i);
        std::push_heap(heap_.begin(), heap_.end(), later());
    }
    [[nodiscard]] bool waiting() const { return !heap_.empty(); }
    std::uint32_t pop() {
        std::pop_heap(heap_.begin(), heap_.end(), later());
        const std::uint32_t i = heap_.back();
        heap_.pop_back();
        queued_[i] = 0;
        return i;
    }

private:
    struct Key {
        std::uint64_t balance, mark;
        std::int32_t state;
        bool operator==(const Key&) const = default;
    };
    // The index is open addressing with linear probing, at most half full:
    // one probe or two a look-up, in one array, no allocation per node.
    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        Key key{};
        std::uint32_t node = kFree;
    };
    static std::size_t hash(const Key& k) noexcept {
        constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15, kMix = 0xBF58476D1CE4E5B9;
        const auto state = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.state));
        std::uint64_t h = (k.balance * kSpread) ^ (k.mark * kMix) ^ state;
        h ^= h >> 29;
        h *= kMix;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    std::uint32_t add(const Balance& balance, double value, std::int32_t state) {
        if (state_.size() >= kFree - 1) throw Refused{"the walk meets more nodes than it can number"};
        balance_.push_back(balance);
        value_.push_back(value);
        state_.push_back(state);
        const auto s = static_cast<std::size_t>(state);
        priority_.push_back(value + table_.offset[s] * base_);
        queued_.push_back(0);
        return static_cast<std::uint32_t>(state_.size() - 1);
    }

    void grow() {
        std::vector<Slot> old =
            std::exchange(index_, std::vector<Slot>(std::max<std::size_t>(1024, 2 * index_.size())));
        const std::size_t mask = index_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.node == kFree) continue;
            std::size_t at = hash(slot.key) & mask;
            while (index_[at].node != kFree) at = (at + 1) & mask;
            index_[at] = slot;
        }
    }
    // The heap's order: its top is the node settled first.
    auto later() const {
        return [this](std::uint32_t a, std::uint32_t b) { return before(b, a); };
    }

    const StateTable& table_;
    double base_;
    std::vector<Slot> index_;
    std::vector<Balance> balance_;
    std::vector<double> value_, priority_;
    std::vector<std::int32_t> state_;
    std::vector<char> queued_;
    std::vector<std::uint32_t> heap_;
};

// Probability waiting at each node: without a mark one mass per node (flat
// arrays), with one a list of (mark, mass) sorted by mark. `Masses` sums them.
template <typename Masses>
class Slots {
public:
    using Value = typename Masses::Value;
    struct Entry {
        double mark;
        Value mass;
        double depth;
    };

    Slots(const Masses& masses, bool marked) : masses_(masses), marked_(marked) {}

    void grow(std::size_t nodes) {
        if (marked_) {
            lists_.resize(nodes);
        } else {
            mass_.resize(nodes);
            depth_.resize(nodes, 0.0);
            has_.resize(nodes, 0);
        }
    }

    void reserve(std::size_t nodes) {
        if (marked_) {
            lists_.reserve(nodes);
        } else {
            mass_.reserve(nodes);
            depth_.reserve(nodes);
            has_.reserve(nodes);
        }
    }

    [[nodiscard]] bool has(std::uint32_t i) const { return marked_ ? !lists_[i].empty() : has_[i] != 0; }

    // Adds `mass` under `mark`; its depth grows by the addition.
    void add(std::uint32_t i, double mark, Value&& mass, double depth) {
        if (!marked_) {
            merge(mass_[i], depth_[i], std::move(mass), depth);
            has_[i] = 1;
            return;
        }
        auto& list = lists_[i];
        auto at = std::lower_bound(list.begin(), list.end(), mark, [](const Entry& e, double m) { return e.mark < m; });
        if (at != list.end() && at->mark == mark) {
            merge(at->mass, at->depth, std::move(mass), depth);
        } else {
            list.insert(at, Entry{mark, std::move(mass), depth});
            ++entries_;
        }
    }

    // Merges `batch`, sorted by mark, into node i's list in one pass (a
    // marked walk only: a move maps marks in order, max with a stake or min
    // with a balance, so a node's list goes to each successor sorted).
    void add_sorted(std::uint32_t i, std::vector<Entry>&& batch) {
        auto& list = lists_[i];
        if (list.empty()) {
            entries_ += batch.size();
            list = std::move(batch);
            return;
        }
        std::vector<Entry> merged;
        merged.reserve(list.size() + batch.size());
        auto a = list.begin(), b = batch.begin();
        while (a != list.end() || b != batch.end()) {
            const bool from_list = b == batch.end() || (a != list.end() && a->mark <= b->mark);
            Entry& e = from_list ? *a++ : *b++;
            if (!merged.empty() && merged.back().mark == e.mark) {
                merge(merged.back().mass, merged.back().depth, std::move(e.mass), e.depth);
            } else {
                merged.push_back(std::move(e));
            }
        }
        entries_ += merged.size() - list.size();
        list = std::move(merged);
    }

    // Node i's entries, sorted by mark, taken out (a marked walk only).
    std::vector<Entry> take(std::uint32_t i) {
        std::vector<Entry> list = std::exchange(lists_[i], {});
        entries_ -= list.size();
        return list;
    }

    // Hands each entry of node i to f(mark, mass, depth) and empties the node.
    template <typename F>
    void drain(std::uint32_t i, F&& f) {
        if (!marked_) {
            if (has_[i] == 0) return;
            has_[i] = 0;
            Value mass = std::exchange(mass_[i], Value{});
            f(0.0, std::move(mass), std::exchange(depth_[i], 0.0));
            return;
        }
        std::vector<Entry> list = std::exchange(lists_[i], {});
        entries_ -= list.size();
        for (Entry& e : list) f(e.mark, std::move(e.mass), e.depth);
    }

    // Calls f(mark, mass) for each entry of node i, leaving it.
    template <typename F>
    void each(std::uint32_t i, F&& f) const {
        if (!marked_) {
            if (has_[i] != 0) f(0.0, mass_[i]);
            return;
        }
        for (const Entry& e : lists_[i]) f(e.mark, e.mass);
    }

    [[nodiscard]] std::size_t entries() const { return entries_; }

private:
    void merge(Value& into, double& into_depth, Value&& mass, double depth) {
        masses_.add_to(into, mass);
        into_depth = std::max(into_depth, depth) + 1;
    }

    const Masses& masses_;
    bool marked_;
    std::vector<Value> mass_;
    std::vector<double> depth_;
    std::vector<char> has_;
    std::vector<std::vector<Entry>> lists_;
    std::size_t entries_ = 0;
};

}  // namespace ascendra_engine
