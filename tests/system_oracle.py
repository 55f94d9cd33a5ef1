"""The tests' exact oracle for the betting systems: each system's rules
written here once more, apart from the tool (nothing of `ascendra_tools` is
imported), and one session of it solved on Fractions for small settings.

A session is a chain over nodes (balance, the system's state). Before each
bet it ends when the system says so, when the balance has reached the goal
(for a system that stops there), when the stake would take the balance
below the floor, or (live, with a limit) when the stake is above the table's
limit; otherwise a win brings the balance up by the stake, a loss down by
it, and a la partage zero down by the stake less what the live table gives
back, Python's round(stake / 2, 2) of the stake's float value. On a double
zero wheel only 0 gives back half; 00 is a loss.

Two books, as the tool keeps them:
- lattice (every system but Ascendra's two): the amounts as typed, a float
  read by its shortest text (0.1 is a tenth), the stake a whole number of
  base stakes (the base unit rounded to cents), every balance an exact
  Fraction; at a live table the initial balance, goal and loss limit are
  first rounded to cents, as the module's live setup rounds them.
- module (`ascendra`, `ascendra-quit`): the module's own numbers and steps
  (ints stay ints, floats are doubles, `round` to 2 places).

Two ways to solve a chain, which must agree wherever both apply (`method`):
- "enumerate": every spin sequence, memoized on the node. A chain that can
  come back to a node it left has infinitely many: `Cyclic`.
- "solve": the expected visits of every node, one linear system by sparse
  elimination on Fractions: any finite chain.
The joint law of the final profit and a mark (the bets placed, the largest
stake, the lowest balance after any spin) comes from the chain with the
mark so far in its nodes; with cycles, the largest stake's and the lowest
balance's from the chain cut at each level, and the bets' (which then have
no bound) spin by spin up to a count."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Hashable
from fractions import Fraction

__all__ = ["Cyclic", "Figures", "Session", "Table", "NAMES", "typed"]

NAMES = (
    "ascendra",
    "ascendra-quit",
    "flat",
    "loss-doubling",
    "bold",
    "reverse-martingale",
    "dalembert",
    "fibonacci",
    "labouchere",
    "oscars-grind",
    "1-3-2-6",
)
NODE_LIMIT = 200_000  # small settings only
_PAST = object()  # the end of a path cut at a level
_PAST_NODE = (_PAST, None)


class Cyclic(ValueError):
    """The chain comes back to a node: no finite enumeration."""


def typed(amount) -> Fraction:
    """An amount as typed: a float by its shortest text."""
    return Fraction(repr(amount)) if isinstance(amount, float) else Fraction(amount)


@dataclasses.dataclass(frozen=True)
class Table:
    """The table a session is played at: the simulator's rules (a wheel, no
    limit, no la partage) or a live table's."""

    live: bool = False
    zeros: int = 1
    la_partage: bool = False
    max_stake: object = None

    def __post_init__(self):
        assert self.live or (not self.la_partage and self.max_stake is None), "only a live table has these"

    @property
    def p_win(self) -> Fraction:
        return Fraction(18, 36 + self.zeros)

    @property
    def p_zero(self) -> Fraction:
        return Fraction(1, 36 + self.zeros) if self.la_partage else Fraction(0)

    @property
    def p_lose(self) -> Fraction:
        return 1 - self.p_win - self.p_zero


# -- the systems, once more ----------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Plan:
    """One system's rules: its first state, the stake (in base stakes) of a
    state, the state after each outcome, and whether it ends the session."""

    start: Hashable
    stake: Callable = lambda state: 1
    win: Callable = lambda state: state
    lose: Callable = lambda state: state
    zero: Callable | None = None  # None: as a loss
    ends: Callable = lambda state: False
    quits_at_goal: bool = True
    bold: bool = False
    module: bool = False


def _fibonacci_down(pair):
    """One step down the sequence, held as (previous, current) from (0, 1)."""
    previous, current = pair
    return (0, 1) if previous == 0 else (current - previous, previous)


def _labouchere_stake(line):
    return line[0] + line[-1] if len(line) > 1 else line[0]


def _oscar_win(state):
    stake, profit = state
    profit += stake
    return (1, 0) if profit >= 1 else (min(stake + 1, 1 - profit), profit)


def plan(name: str, *, stop: int | None = None, line: tuple[int, ...] = (1, 2, 3, 4)) -> Plan:
    if name in ("ascendra", "ascendra-quit"):  # the state: wins in a row; the stake is the module's
        return Plan(
            0,
            win=lambda k: k + 1,
            lose=lambda k: 0,
            ends=lambda k: k >= stop,
            quits_at_goal=name == "ascendra-quit",
            module=True,
        )
    if name == "flat":
        return Plan(None)
    if name == "bold":
        return Plan(None, bold=True)
    if name == "loss-doubling":  # the state: the stake
        return Plan(1, stake=lambda s: s, win=lambda s: 1, lose=lambda s: 2 * s)
    if name == "reverse-martingale":
        return Plan(1, stake=lambda s: s, win=lambda s: 2 * s, lose=lambda s: 1)
    if name == "dalembert":
        return Plan(1, stake=lambda s: s, win=lambda s: max(s - 1, 1), lose=lambda s: s + 1)
    if name == "fibonacci":
        return Plan(
            (0, 1),
            stake=lambda pair: pair[1],
            win=lambda pair: _fibonacci_down(_fibonacci_down(pair)),
            lose=lambda pair: (pair[1], pair[0] + pair[1]),
        )
    if name == "labouchere":  # a zero leaves the line
        return Plan(
            tuple(line),
            stake=_labouchere_stake,
            win=lambda line: line[1:-1],
            lose=lambda line: (*line, _labouchere_stake(line)),
            zero=lambda line: line,
            ends=lambda line: not line,
        )
    if name == "oscars-grind":  # the state: (stake, the series' profit so far); a zero leaves it
        return Plan((1, 0), stake=lambda s: s[0], win=_oscar_win, lose=lambda s: (s[0], s[1] - s[0]), zero=lambda s: s)
    if name == "1-3-2-6":
        return Plan(0, stake=lambda p: (1, 3, 2, 6)[p], win=lambda p: (p + 1) % 4, lose=lambda p: 0)
    raise ValueError(f"no system {name!r}")


# -- the chain's solvers -----------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Solution:
    """A chain from its start: the probability of each end (by `key`), the
    expected bets and amount wagered, and the nodes it met."""

    ends: dict
    bets: Fraction
    wagered: Fraction
    nodes: int


def _enumerate(start, step, key) -> Solution:
    """Every spin sequence, memoized on the node (depth first, without
    recursion); Cyclic when a sequence comes back to a node on its way."""
    done: dict = {}
    on_path: set = set()
    stack = [start]
    while stack:
        node = stack[-1]
        if node in done:
            stack.pop()
            continue
        move = step(node)
        if move is None:
            done[node] = ({key(node): Fraction(1)}, Fraction(0), Fraction(0))
            stack.pop()
            continue
        stake, branches = move
        waiting = [nxt for _, nxt in branches if nxt not in done]
        if waiting:
            on_path.add(node)
            for nxt in waiting:
                if nxt in on_path:
                    raise Cyclic(f"the session comes back to {nxt!r}")
                stack.append(nxt)
            continue
        on_path.discard(node)
        ends: dict = {}
        bets, wagered = Fraction(1), Fraction(stake)
        for p, nxt in branches:
            child_ends, child_bets, child_wagered = done[nxt]
            for k, v in child_ends.items():
                ends[k] = ends.get(k, 0) + p * v
            bets += p * child_bets
            wagered += p * child_wagered
        done[node] = (ends, bets, wagered)
        stack.pop()
        if len(done) > NODE_LIMIT:
            raise ValueError(f"more than {NODE_LIMIT:,} nodes: not a small setting")
    ends, bets, wagered = done[start]
    return Solution(ends, bets, wagered, len(done))


def _reachable(start, step) -> tuple[dict, list]:
    """Every node the chain reaches with its step, and the nodes that bet in
    depth-first post-order (each after the successors it was first met
    through): eliminated in that order, a chain without cycles fills in
    nothing, and one with a few fills in little."""
    moves, order, stack = {start: step(start)}, [], [start]
    while stack:
        node = stack[-1]
        move = moves[node]
        fresh = [] if move is None else [nxt for _, nxt in move[1] if nxt not in moves]
        if fresh:
            nxt = fresh[0]
            moves[nxt] = step(nxt)
            stack.append(nxt)
            if len(moves) > NODE_LIMIT:
                raise ValueError(f"more than {NODE_LIMIT:,} nodes: not a small setting")
            continue
        stack.pop()
        if move is not None:
            order.append(node)
    return moves, order


def _solve(start, step, key) -> Solution:
    """The expected visits of every node that bets, from v(m) = [m is the
    start] + the sum of p v(n) over the bets n -> m: sparse elimination in
    depth-first post-order (a node before those it is reached from, so that
    v(m) is substituted only into the rows of rounds back to it), then back
    substitution. Each end's probability, the bets and the amount wagered
    are sums over the visits."""
    moves, betting = _reachable(start, step)
    if not betting:
        return Solution({key(start): Fraction(1)}, Fraction(0), Fraction(0), len(moves))
    order = {n: i for i, n in enumerate(betting)}
    rows: dict = {m: {} for m in betting}  # rows[m][n]: the coefficient of v(n) in v(m)
    users: dict = {n: set() for n in betting}  # the rows that v(n) appears in
    for n in betting:
        for p, m in moves[n][1]:
            if moves[m] is not None:
                rows[m][n] = rows[m].get(n, 0) + p
                users[n].add(m)
    rhs = {m: Fraction(m == start) for m in betting}
    for m in betting:
        row = rows[m]
        scale = Fraction(1) / (1 - row.pop(m, 0))
        rows[m] = row = {n: c * scale for n, c in row.items()}
        rhs[m] *= scale
        for u in [u for u in users[m] if order[u] > order[m]]:
            c = rows[u].pop(m, 0)
            for n, cn in row.items():
                rows[u][n] = rows[u].get(n, 0) + c * cn
                users[n].add(u)
            rhs[u] += c * rhs[m]
    visits: dict = {}
    for m in reversed(betting):
        visits[m] = rhs[m] + sum((c * visits[n] for n, c in rows[m].items()), Fraction(0))
    ends: dict = {}
    for n in betting:
        for p, m in moves[n][1]:
            if moves[m] is None:
                ends[key(m)] = ends.get(key(m), 0) + visits[n] * p
    bets = sum(visits.values(), Fraction(0))
    wagered = sum((v * Fraction(moves[n][0]) for n, v in visits.items()), Fraction(0))
    return Solution({k: p for k, p in ends.items() if p}, bets, wagered, len(moves))


def _propagate(start, step, key, spins: int) -> tuple[dict, Fraction]:
    """The joint law of (end, bets) for at most `spins` bets, spin by spin,
    and the probability of more."""
    mass = {start: Fraction(1)}
    law: dict = {}
    for bets in range(spins + 1):
        after: dict = {}
        for node, m in mass.items():
            move = step(node)
            if move is None:
                law[(key(node), bets)] = law.get((key(node), bets), 0) + m
                continue
            for p, nxt in move[1]:
                if p:
                    after[nxt] = after.get(nxt, 0) + m * p
        mass = after
    return law, sum(mass.values(), Fraction(0))


# -- one session ---------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Figures:
    """One session's figures, exact. `finals` maps each final profit to its probability."""

    p_goal: Fraction
    p_profit: Fraction
    expected_profit: Fraction
    variance_profit: Fraction
    expected_bets: Fraction
    expected_wagered: Fraction
    finals: dict[Fraction, Fraction]
    nodes: int


class Session:
    """One session of system `name` on `amounts` (base unit, initial
    balance, goal, loss limit) at `table`."""

    def __init__(self, name, amounts, table: Table = Table(), *, stop=None, line=(1, 2, 3, 4)):
        self.plan = plan(name, stop=stop, line=line)
        self.table = table
        base_unit, initial, goal, max_loss = amounts
        if self.plan.module:
            if table.live:
                initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
            self.stakes = [round(base_unit, 2)]
            self.limit = table.max_stake if table.live else None
        else:
            if table.live:
                initial, goal, max_loss = (round(x, 2) for x in (initial, goal, max_loss))
            initial, goal, max_loss = typed(initial), typed(goal), typed(max_loss)
            self.base = typed(round(base_unit, 2))
            self.limit = typed(table.max_stake) if table.live and table.max_stake is not None else None
        self.initial = initial
        self.floor = initial - max_loss
        self.target = initial + goal
        self.start = (initial, self.plan.start)

    # The rules of a bet, in each book.

    def _module_stake(self, wins: int):
        while len(self.stakes) <= wins:
            self.stakes.append(round(2 * self.stakes[-1], 2))
        return self.stakes[wins]

    def _moves(self, balance, stake, state):
        """The bet's outcomes: (probability, balance, state)."""
        plan, table = self.plan, self.table
        if plan.module:
            placed = round(balance - stake, 2) if table.live else balance - stake
            won, lost, zero = round(placed + 2 * stake, 2), placed, placed + round(stake / 2, 2)
        else:
            won, lost = balance + stake, balance - stake
            zero = lost + typed(round(float(stake) / 2, 2))
        moves = [(table.p_win, won, plan.win(state)), (table.p_lose, lost, plan.lose(state))]
        if table.p_zero:
            moves.append((table.p_zero, zero, (plan.zero or plan.lose)(state)))
        return moves

    def stake_of(self, balance, state):
        """The stake this node places, or None: the session ends here."""
        plan = self.plan
        if plan.ends(state) or (plan.quits_at_goal and balance >= self.target):
            return None
        if plan.module:
            stake = self._module_stake(state)
            affordable = balance >= self.floor + stake  # the module's own test
        else:
            stake = min(self.target - balance, balance - self.floor) if plan.bold else plan.stake(state) * self.base
            affordable = stake > 0 and balance - stake >= self.floor
        if not affordable or (self.limit is not None and stake > self.limit):
            return None
        return stake

    def step(self, node):
        balance, state = node
        stake = self.stake_of(balance, state)
        if stake is None:
            return None
        return stake, [(p, (b, s)) for p, b, s in self._moves(balance, stake, state)]

    def _marked_step(self, mark: str):
        """The step over (balance, state, the mark so far)."""

        def step(node):
            balance, state, so_far = node
            stake = self.stake_of(balance, state)
            if stake is None:
                return None
            branches = []
            for p, b, s in self._moves(balance, stake, state):
                after = so_far + 1 if mark == "bets" else max(so_far, stake) if mark == "peak" else min(so_far, b)
                branches.append((p, (b, s, after)))
            return stake, branches

        return step

    def _mark_start(self, mark):
        balance, state = self.start
        return (balance, state, {"bets": 0, "peak": 0, "low": balance}[mark])

    # The figures.

    def profit(self, balance) -> Fraction:
        return Fraction(balance) - Fraction(self.initial)

    def solution(self, method: str | None = None) -> Solution:
        """`method` "enumerate", "solve", or None: enumerated unless the chain is cyclic."""

        def key(node):
            return node[0]

        if method == "solve":
            return _solve(self.start, self.step, key)
        try:
            return _enumerate(self.start, self.step, key)
        except Cyclic:
            if method == "enumerate":
                raise
            return _solve(self.start, self.step, key)

    def cyclic(self) -> bool:
        """The session can come back to a node it left."""
        try:
            self.solution("enumerate")
        except Cyclic:
            return True
        return False

    def figures(self, method: str | None = None) -> Figures:
        s = self.solution(method)
        finals: dict[Fraction, Fraction] = {}
        for balance, p in s.ends.items():
            finals[self.profit(balance)] = finals.get(self.profit(balance), 0) + p
        mean = sum((p * x for x, p in finals.items()), Fraction(0))
        return Figures(
            p_goal=sum((p for balance, p in s.ends.items() if balance >= self.target), Fraction(0)),
            p_profit=sum((p for x, p in finals.items() if x > 0), Fraction(0)),
            expected_profit=mean,
            variance_profit=sum((p * (x - mean) ** 2 for x, p in finals.items()), Fraction(0)),
            expected_bets=s.bets,
            expected_wagered=s.wagered,
            finals=dict(sorted(finals.items())),
            nodes=s.nodes,
        )

    def joint(self, mark: str, method: str | None = None) -> dict[tuple[Fraction, object], Fraction]:
        """The joint law of (final profit, mark): the bets placed, the largest
        stake placed (0 before any), or the lowest balance after any spin
        (the initial balance included). `method`: "enumerate" or "solve"
        the chain with the mark so far in its nodes, "levels" (the largest
        stake and the lowest balance) the chain cut at each level, or None:
        enumerated unless the chain is cyclic, then by levels. The bets of a
        cyclic chain have no finite law: see `bets_law`."""

        def key(node):
            return self.profit(node[0]), node[2] if mark == "bets" else Fraction(node[2])

        start, step = self._mark_start(mark), self._marked_step(mark)
        if method == "solve":
            return _solve(start, step, key).ends
        if method == "levels":
            return self._by_levels(mark)
        if mark == "bets" and self.cyclic():  # counted, a cyclic chain's nodes never come back
            raise Cyclic("the bets of a session that comes back to a node have no bound")
        try:
            return _enumerate(start, step, key).ends
        except Cyclic:
            if method == "enumerate" or mark == "bets":
                raise
            return self._by_levels(mark)

    def _by_levels(self, mark: str) -> dict[tuple[Fraction, Fraction], Fraction]:
        """P(final, mark = level) from P(final, every stake <= level) or
        P(final, every balance >= level): the base chain with the bets or
        the moves past the level sent to an end of their own, one solve a
        level."""
        moves, _ = _reachable(self.start, self.step)
        if mark == "peak":
            levels = sorted({Fraction(0)} | {Fraction(m[0]) for m in moves.values() if m is not None})
        else:
            levels = sorted({Fraction(b) for b, _ in moves if b <= self.initial}, reverse=True)
        within = []
        for level in levels:
            within.append(_solve(self.start, self._cut_step(mark, level), lambda node: node[0]).ends)
        joint: dict = {}
        for i, level in enumerate(levels):
            for balance, p in within[i].items():
                if balance is not _PAST:
                    p -= within[i - 1].get(balance, 0) if i else 0
                    if p:
                        joint[(self.profit(balance), level)] = p
        return joint

    def _cut_step(self, mark: str, level: Fraction):
        """The step, with a bet above `level` (peak) or a move below it (low) ending at _PAST."""

        def step(node):
            move = None if node is _PAST_NODE else self.step(node)
            if move is None:
                return None
            stake, branches = move
            if mark == "peak":
                return move if stake <= level else (stake, [(Fraction(1), _PAST_NODE)])
            return stake, [(p, nxt if nxt[0] >= level else _PAST_NODE) for p, nxt in branches]

        return step

    def bets_law(self, spins: int) -> tuple[dict[tuple[Fraction, int], Fraction], Fraction]:
        """The joint law of (final profit, bets) for sessions of at most
        `spins` bets, and the probability of more."""
        law, more = _propagate(self.start, self.step, lambda node: node[0], spins)
        return {(self.profit(b), n): p for (b, n), p in law.items()}, more
