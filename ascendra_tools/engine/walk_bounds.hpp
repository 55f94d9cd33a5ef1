// What probability the walk did not settle (dropped below the threshold, or
// still carried when the passes stopped) can still do to the expectations.
// Two arguments, each an upper bound on its own; the walk takes the smaller.
//
// The edge (lattice books). Write X = balance - floor and W for the amount
// wagered from a node on. A bet is placed only when balance - stake >= floor,
// so X >= 0 at every node, and each bet's expected gain is -edge x stake or
// less (edge >= 0 on every wheel: p_lose >= p_win, and a half-back is at most
// the stake), so X + edge W is a nonnegative supermartingale: from a node of
// room X,
//   E[future gain] lies in [-X, 0], E[W] <= X / edge, E[bets] <= X / (edge s_min),
// and, its steps being at most 2 S_max (|dX| <= S, edge S <= S) and
// E[Y dY] <= 0 for Y = X + edge W >= 0, E[Y_T^2] <= X^2 + 4 S_max E[W], so
//   E[W^2] <= (X^2 + 4 S_max X / edge) / edge^2.
// The same steps with X alone, E[X_T^2] <= X^2 + E[sum of stake^2]
// <= X^2 + S_max E[W]; with c = initial - floor >= 0 and X_T >= 0,
// (final - initial)^2 = (X_T - c)^2 <= X_T^2 + c^2 and |final - initial| <= X_T + c:
//   E[|final - initial|] <= X + c, E[(final - initial)^2] <= X^2 + S_max X / edge + c^2.
//
// The decay (any books, rounding or not). When every run of L bets won in a
// row ends the session from any state (the table's runs of wins end, or the
// goal is reached, each win raising the balance by s_min at least), a
// session still going ends within each next L bets with probability
// q = p_win^L at least, so its bets N are at most L G with P(G > k) <=
// (1 - q)^k: E[N] <= L / q, E[N^2] <= L^2 (2 - q) / q^2. A bet moves the
// balance by at most `move`:
//   E[W] <= S_max E[N], |E[future gain]| <= move E[N],
//   E[|final - initial|] <= |D| + move E[N] (D = balance - initial),
//   E[(final - initial)^2] <= D^2 + 2 |D| move E[N] + move^2 E[N^2].
// Each bound is linear in the open mass' moments (OpenMass), so the walk sums
// the moments and bounds the sum.
#pragma once

#include "ascendra_tools/engine/system_walk.hpp"

namespace ascendra_engine {

// The constants of one session's tails.
struct TailRates {
    double s_min = 0, s_max = 0;   // the smallest and the largest stake the walk can place
    double move = 0;               // the most one bet moves a balance
    double c = 0;                  // initial - floor
    double edge = 0;               // the edge argument holds when > 0 (and gains are <= 0 when >= 0)
    bool supermartingale = false;  // every bet's expected gain is <= 0 exactly (lattice books)
    double block = 0;              // L (0: no run of wins is known to end the session)
    double decay = 0;              // q = p_win^L
    Chance chance;                 // of ending at the goal, or in profit, from a balance
};

// Upper bounds over the open mass: E[bets], E[bets^2], E[wagered],
// |E[future gain]|, E[|final - initial|], E[(final - initial)^2], and
// E[n x bets] for its marks n (the cross term of the bets mark's second moment).
struct TailBounds {
    double bets = 0, bets2 = 0, wagered = 0, gain = 0, first = 0, second = 0, cross = 0;
};

[[nodiscard]] TailBounds tail_bounds(const TailRates& rates, const OpenMass& open);

// L for the table: the most bets won in a row from any followed state before
// a state that ends the session or is not followed (0 when a run of wins
// can go round a cycle), and for systems that stop at the goal the wins
// from the floor to the goal, each at least s_min.
[[nodiscard]] double winning_block(const StateTable& table, double span, double s_min);

}  // namespace ascendra_engine
