"""An independent exact oracle for one session of any betting system, for
the system walk's tests: the session's rules written again from the
description (not from the engine or the tool's rules), on Fractions.

Lattice books read every amount as typed (a float by its shortest decimal)
and book exactly; module books do the module's own float arithmetic (live:
amounts, placed balances and wins rounded to cents). The nodes are
(balance, state[, mark]) met spin by spin from the start. Their visits solve
v = e_start + v P exactly (Fraction Gauss-Jordan elimination), so chains that
go back and forth are priced as exactly as chains that only go down; the bets
law, whose support has no end when the chain cycles, is enumerated spin by
spin to a depth instead, with what is still going counted."""

from __future__ import annotations

import dataclasses
from fractions import Fraction


def as_typed(amount) -> Fraction:
    return Fraction(repr(amount)) if isinstance(amount, float) else Fraction(amount)


def wheel(zeros: int, la_partage: bool) -> tuple[Fraction, Fraction, Fraction]:
    """(win, lose, zero back): 18 of 36 + zeros pockets win; under la partage
    the 0 pocket returns half the stake, and 00 (double zero) loses it all."""
    pockets = 36 + zeros
    back = Fraction(1, pockets) if la_partage else Fraction(0)
    return Fraction(18, pockets), 1 - Fraction(18, pockets) - back, back


@dataclasses.dataclass
class Session:
    """One session's books: `system` a machine.System, `amounts` as typed."""

    system: object
    amounts: tuple
    books: str = "lattice"
    live: bool = False
    zeros: int = 1
    la_partage: bool = False
    max_stake: object = None

    def __post_init__(self):
        b, initial, goal, max_loss = self.amounts
        if self.live:
            initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
        if self.books == "lattice":
            self.base = as_typed(round(b, 2))
            initial, goal, max_loss = as_typed(initial), as_typed(goal), as_typed(max_loss)
            self.limit = None if self.max_stake is None else as_typed(self.max_stake)
        else:
            self.base = round(b, 2)
            self.limit = self.max_stake
        self.start = initial
        self.floor = initial - max_loss
        self.target = initial + goal
        self.weights = wheel(self.zeros, self.la_partage)

    def stake(self, balance, state):
        if self.system.bold:
            return min(self.target - balance, balance - self.floor)
        k = Fraction(self.system.stake(state))
        if self.books == "lattice":
            return k * self.base
        stake = self.base
        for _ in range(k.numerator.bit_length() - 1):  # k = 2^j: the module's stake after j wins
            stake = round(2 * stake, 2)
        return stake

    def bet(self, balance, state):
        """None when the session ends here; else (stake, [(balance, state, weight), ...])."""
        system = self.system
        if system.ends(state) or (system.stops_at_goal and balance >= self.target):
            return None
        stake = self.stake(balance, state)
        if self.books == "lattice" and (stake <= 0 or balance - stake < self.floor):
            return None
        if self.books == "module" and not balance >= self.floor + stake:
            return None
        if self.live and self.limit is not None and stake > self.limit:
            return None
        win, lose, back = self.weights
        if self.books == "lattice":
            half = as_typed(round(float(stake) / 2, 2))  # what the table pays: on the stake's float
            outcomes = [balance + stake, balance - stake, balance - stake + half]
        else:
            placed = round(balance - stake, 2) if self.live else balance - stake
            outcomes = [round(placed + (stake + stake), 2), placed, placed + round(stake / 2, 2)]
        states = [system.after_win(state), system.after_loss(state), system.after_zero(state)]
        moves = [(b, s, w) for b, s, w in zip(outcomes, states, (win, lose, back)) if w]
        return stake, moves


@dataclasses.dataclass
class Outcome:
    finals: dict  # (final balance as a Fraction, mark) -> probability
    bets: Fraction
    wagered: Fraction
    start: Fraction
    target: Fraction

    def figures(self) -> dict:
        mean = sum((p * (b - self.start) for (b, _), p in self.finals.items()), Fraction(0))
        return {
            "p_goal": sum((p for (b, _), p in self.finals.items() if b >= self.target), Fraction(0)),
            "p_profit": sum((p for (b, _), p in self.finals.items() if b > self.start), Fraction(0)),
            "expected_profit": mean,
            "variance_profit": sum(
                (p * (b - self.start - mean) ** 2 for (b, _), p in self.finals.items()), Fraction(0)
            ),
            "expected_bets": self.bets,
            "expected_wagered": self.wagered,
        }

    def law(self) -> dict:
        law: dict = {}
        for (_, mark), p in self.finals.items():
            law[mark] = law.get(mark, 0) + p
        return law


def _next_mark(mark, kind, stake, balance):
    if kind == "peak":
        return max(mark, stake)
    if kind == "low":
        return min(mark, balance)
    return None


def solve(session: Session, mark: str | None = None, limit: int = 400) -> Outcome:
    """The session's exact outcome, its mark ("peak", "low" or None) kept in the node."""
    start_mark = {"peak": Fraction(0), "low": Fraction(session.start)}.get(mark)
    start = (session.start, session.system.first(), start_mark)
    stakes, moves, order, seen = {}, {}, [start], {start}
    for node in order:
        balance, state, m = node
        bet = session.bet(balance, state)
        if bet is None:
            continue
        stakes[node] = Fraction(bet[0])
        moves[node] = [((b, s, _next_mark(m, mark, stakes[node], Fraction(b))), w) for b, s, w in bet[1]]
        for following, _ in moves[node]:
            if following not in seen:
                seen.add(following)
                order.append(following)
        assert len(order) <= limit, "too many nodes for the oracle"
    visits = _visits(list(moves), moves, start)
    finals: dict = {}
    for node in order:
        if node in moves:
            continue
        into = Fraction(node == start) + sum(
            (visits[k] * w for k, out in moves.items() for to, w in out if to == node), Fraction(0)
        )
        key = (Fraction(node[0]), node[2])
        finals[key] = finals.get(key, 0) + into
    return Outcome(
        finals={k: p for k, p in finals.items() if p},
        bets=sum(visits.values(), Fraction(0)),
        wagered=sum((visits[k] * stakes[k] for k in moves), Fraction(0)),
        start=Fraction(session.start),
        target=Fraction(session.target),
    )


def _visits(transient, moves, start) -> dict:
    """v = e_start + v P over the nodes that bet, by Gauss-Jordan elimination on Fractions."""
    index = {n: i for i, n in enumerate(transient)}
    size = len(transient)
    # Row j: v_j - sum_k v_k P_kj = [j = start].
    rows = [[Fraction(int(i == j)) for i in range(size)] + [Fraction(transient[j] == start)] for j in range(size)]
    for k, node in enumerate(transient):
        for to, w in moves[node]:
            if to in index:
                rows[index[to]][k] -= w
    for col in range(size):
        pivot = next(r for r in range(col, size) if rows[r][col] != 0)
        rows[col], rows[pivot] = rows[pivot], rows[col]
        scale = rows[col][col]
        rows[col] = [x / scale for x in rows[col]]
        for r in range(size):
            if r != col and rows[r][col] != 0:
                factor = rows[r][col]
                rows[r] = [x - factor * y for x, y in zip(rows[r], rows[col])]
    return {n: rows[index[n]][size] for n in transient}


def bets_law(session: Session, depth: int) -> tuple[dict, Fraction]:
    """P(N = n) for n < depth, every spin sequence enumerated (those that
    meet at the same node after the same spin merged), and P(N >= depth)."""
    frontier = {(session.start, session.system.first()): Fraction(1)}
    law: dict = {}
    for n in range(depth):
        following: dict = {}
        for (balance, state), p in frontier.items():
            bet = session.bet(balance, state)
            if bet is None:
                law[n] = law.get(n, 0) + p
                continue
            for b, s, w in bet[1]:
                following[b, s] = following.get((b, s), 0) + p * w
        frontier = following
    return law, sum(frontier.values(), Fraction(0))
