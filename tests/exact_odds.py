"""The exact odds of one simulated Ascendra session: the tests' oracle (and
the benchmark's yardstick), Fraction walks that share no code with the
compiled engine or with `ascendra_tools.exact`: `session_odds` backwards over
every state, and `session_law` forwards over the run starts, for the whole
law of the final balance.

A simulated session is a Markov chain: what happens next depends only on the
balance and on the number of wins in a row (the stake follows from the
latter). This module walks every state that a session can reach, keyed by the
exact value the simulator would hold, and solves the chain backwards with
rational arithmetic, so the answer is the probability that the 10000-session
estimate approximates, not another estimate.

The state arithmetic is the simulator's own, done with the same Python number
operations on the amounts as given (an int stays an int, floats are IEEE
doubles, rounding is the built-in `round` with 2 digits), so that every
rounding step lands on the very value the simulator reaches.
"""

from __future__ import annotations

import dataclasses
import math
import time
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

__all__ = [
    "WHEEL_WIN",
    "DEFAULT_MEMORY_BUDGET",
    "SessionLaw",
    "SessionOdds",
    "TooManyStates",
    "estimated_need",
    "session_law",
    "session_odds",
]

# The simulator bets on 1-18: 18 winning numbers of the wheel's 37.
WHEEL_WIN = Fraction(18, 37)

# Generous for every realistic amount set (a few thousand states), and small
# enough to fail in seconds rather than fill the memory.
DEFAULT_STATE_LIMIT = 300_000


# The walk's integers grow with the longest continuation of a state, so its
# memory grows with the square of the bankroll in base units: a budget in
# bytes, checked before the walk and while it runs, keeps it bounded.
DEFAULT_MEMORY_BUDGET = 400 * 2**20

# What one solved state costs beside its integers: the dict entry, its key
# tuple and the value object.
_STATE_OVERHEAD = 300

# Progress is reported at most this often (seconds), first after one second.
_PROGRESS_EVERY = 0.5


class TooManyStates(ValueError):
    """The exact walk would exceed its state limit or its memory budget; it
    stopped early. `states` and `memory` are estimates of what it needs."""

    def __init__(self, message: str, *, states: int, memory: int) -> None:
        super().__init__(message)
        self.states = states
        self.memory = memory


def estimated_need(
    base_unit: Real, initial_balance: Real, goal: Real, max_loss: Real, stop: int, *, win: Fraction = WHEEL_WIN
) -> tuple[int, int]:
    """About how many states the walk visits and how many bytes it holds.

    Every run of wins from the base stake that ends in a loss costs one base
    stake, so about n = max_loss / stake runs fit above the floor, each with
    up to `stop` states; the longest continuation is n * stop bets, and a
    state's integers hold about (its height) * log2(denominator) bits each.
    Rounding of float amounts can make more states than this; the walk
    itself watches its memory as well.
    """
    stake = round(base_unit, 2)
    if not stake > 0:
        return 1, _STATE_OVERHEAD
    runs = int(max_loss // stake) + 1 if max_loss >= 0 else 1
    states = runs * (stop + 1)
    height = runs * stop
    bits = math.log2(Fraction(win).denominator or 2)
    memory = states * (3 * int(height / 2 * bits / 8) + _STATE_OVERHEAD)
    return states, memory


@dataclasses.dataclass(frozen=True)
class SessionOdds:
    success: Fraction  # P(final balance >= initial balance + goal)
    expected_profit: Fraction  # E(final balance) - initial balance, exact
    expected_spins: Fraction  # E(number of bets placed)
    states: int  # session states that can be reached

    @property
    def success_percent(self) -> Fraction:
        return self.success * 100


def session_odds(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    win: Fraction = WHEEL_WIN,
    state_limit: int = DEFAULT_STATE_LIMIT,
    memory_budget: int = DEFAULT_MEMORY_BUDGET,
    progress: Callable[[int, int], None] | None = None,
) -> SessionOdds:
    """Exact odds of one session of the simulator with these amounts and
    stop-wins count, on a wheel whose bet wins with probability `win`.

    Raises TooManyStates, before walking or as soon as it knows, when the
    walk would visit more than `state_limit` states or hold more than
    `memory_budget` bytes. `progress(solved, estimated)` is called at most
    twice a second once the walk has run for a second."""
    win = Fraction(win)
    if not 0 <= win <= 1:
        raise ValueError(f"win probability {win} is not between 0 and 1")
    need_states, need_memory = estimated_need(base_unit, initial_balance, goal, max_loss, stop, win=win)
    # The state limit is held to the states counted while walking; the memory
    # estimate alone refuses early, as it is what would exhaust the machine.
    if need_memory > memory_budget:
        raise TooManyStates(
            _too_many(need_states, need_memory, budget=memory_budget), states=need_states, memory=need_memory
        )
    try:
        return _walk(
            base_unit, initial_balance, goal, max_loss, stop, win, state_limit, memory_budget, need_states, progress
        )
    except MemoryError:
        # The walk's dict is gone with its frame: the process goes on.
        raise TooManyStates(
            f"ran out of memory (about {_bytes(need_memory)} needed)", states=need_states, memory=need_memory
        ) from None


@dataclasses.dataclass(frozen=True)
class SessionLaw:
    """The whole law of one session: every way it can end, (final balance,
    wins in a row at the end) -> its probability, and the expected number of
    bets and amount wagered."""

    ends: dict[tuple[Real, int], Fraction]
    expected_bets: Fraction
    expected_wagered: Fraction

    def probability(self, test: Callable[[Real, int], bool]) -> Fraction:
        """P(the session ends in a state (balance, wins) that passes `test`)."""
        return sum((p for (balance, wins), p in self.ends.items() if test(balance, wins)), Fraction(0))

    def finals(self) -> dict[Real, Fraction]:
        """Each final balance, increasing, with its probability."""
        finals: dict[Real, Fraction] = {}
        for (balance, _), p in sorted(self.ends.items()):
            finals[balance] = finals.get(balance, Fraction(0)) + p
        return finals

    def quantile(self, q: Fraction) -> Real:
        """The smallest final balance whose cumulative probability reaches q."""
        total = Fraction(0)
        for balance, p in self.finals().items():
            total += p
            if total >= q:
                return balance
        raise ValueError(f"no balance reaches {q}")

    def outcome_words(self, base_unit: Real, initial_balance: Real, max_loss: Real, stop: int) -> dict[str, Fraction]:
        """P(each word a live session's close gives): "Won" after the stop
        count, "Lost" where the next stake passes the floor off the initial
        balance, "Tied" at the initial balance, else "Table Limit"."""
        rules = _Rules(base_unit, initial_balance, max_loss, stop)
        floor = initial_balance - max_loss
        words = dict.fromkeys(("Won", "Lost", "Table Limit", "Tied"), Fraction(0))
        for (balance, wins), p in self.ends.items():
            if wins >= stop:
                word = "Won"
            elif balance - rules.stake(wins) < floor and balance != initial_balance:
                word = "Lost"
            else:
                word = "Tied" if balance == initial_balance else "Table Limit"
            words[word] += p
        return words

    def moments(self, initial_balance: Real) -> tuple[Fraction, Fraction]:
        """The expected profit over `initial_balance` and its variance."""
        start = Fraction(initial_balance)
        mean = sum((p * (Fraction(b) - start) for b, p in self.finals().items()), Fraction(0))
        variance = sum((p * (Fraction(b) - start - mean) ** 2 for b, p in self.finals().items()), Fraction(0))
        return mean, variance


def session_law(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    win: Fraction = WHEEL_WIN,
    live: bool = False,
    max_stake: Real | None = None,
) -> SessionLaw:
    """The whole law of one session, walked forwards one run of wins at a
    time, apart from `session_odds`' walk (which it checks and is checked by)
    but on the same rules. A lost spin starts a new run at the base stake, so
    the states between runs are the run starts alone: few, for small cases.
    `goal` decides nothing here; it is taken for the same signature. `live`:
    the live table's books (the amounts and every placed balance rounded to
    cents, a stake above `max_stake` ends the session)."""
    if live:
        initial_balance, max_loss = round(initial_balance, 2), round(max_loss, 2)
    rules = _Rules(base_unit, initial_balance, max_loss, stop, live=live, max_stake=max_stake)
    win = Fraction(win)
    lose = 1 - win
    ends: dict[tuple[Real, int], Fraction] = {}
    bets = wagered = Fraction(0)
    starts = {initial_balance: Fraction(1)}  # the run starts of this round, with their probability
    for _ in range(DEFAULT_STATE_LIMIT):
        if not starts:
            return SessionLaw(ends, bets, wagered)
        following: dict[Real, Fraction] = {}
        for balance, reach in starts.items():
            wins = 0
            while rules.plays_on(balance, wins):
                bets += reach
                wagered += reach * Fraction(rules.stake(wins))
                (won, wins_after), (lost, _) = rules.settle(balance, wins)
                following[lost] = following.get(lost, Fraction(0)) + reach * lose
                balance, wins, reach = won, wins_after, reach * win
            ends[balance, wins] = ends.get((balance, wins), Fraction(0)) + reach
        starts = following
    raise TooManyStates(f"more than {DEFAULT_STATE_LIMIT:,} runs", states=DEFAULT_STATE_LIMIT, memory=0)


def _bytes(count: int) -> str:
    for unit, size in (("GB", 2**30), ("MB", 2**20), ("kB", 2**10)):
        if count >= size:
            return f"{count / size:.1f} {unit}"
    return f"{count} bytes"


def _too_many(
    states: int, memory: int, *, limit: int | None = None, budget: int | None = None, at_least: bool = False
) -> str:
    about = "more than" if at_least else "about"
    if limit is not None:
        return f"needs {about} {states:,} states, more than the limit of {limit:,}"
    return f"needs {about} {states:,} states holding {about} {_bytes(memory)}, more than the budget of {_bytes(budget)}"


class _Rules:
    """One simulated session's rules on the amounts as given: its stakes, its
    loop test and its booking of a spin, in the simulator's own arithmetic."""

    def __init__(
        self, base_unit: Real, initial_balance: Real, max_loss: Real, stop: int, *, live=False, max_stake=None
    ) -> None:
        self._stakes = [round(base_unit, 2)]  # _stakes[k]: the stake after k wins in a row
        self._floor, self._stop = initial_balance - max_loss, stop
        self._live, self._limit = live, max_stake if live else None

    def stake(self, wins: int) -> Real:
        while len(self._stakes) <= wins:
            self._stakes.append(round(2 * self._stakes[-1], 2))
        return self._stakes[wins]

    def plays_on(self, balance: Real, wins: int) -> bool:
        # The loop test, in its order: affordability, then stop-wins, then (live) the table's limit.
        stake = self.stake(wins)
        return balance >= self._floor + stake and wins < self._stop and (self._limit is None or stake <= self._limit)

    def settle(self, balance: Real, wins: int) -> tuple[tuple[Real, int], tuple[Real, int]]:
        """The states after a won and after a lost spin."""
        bet = self.stake(wins)
        after_bet = round(balance - bet, 2) if self._live else balance - bet
        won = (round(after_bet + 2 * bet, 2), wins + 1)
        lost = (after_bet, 0)
        return won, lost


def _walk(
    base_unit, initial_balance, goal, max_loss, stop, win, state_limit, memory_budget, need_states, progress
) -> SessionOdds:
    rules = _Rules(base_unit, initial_balance, max_loss, stop)
    plays_on, settle = rules.plays_on, rules.settle

    # Every path probability is a product of win = a/c and lose = (c-a)/c, so
    # a state whose longest continuation has h bets holds its values over c**h
    # (and balances over a power of two): integer numerators, combined without
    # the gcd that each Fraction operation would take on numbers of thousands
    # of digits, and turned into Fractions once at the end.
    a, c = win.numerator, win.denominator
    b = c - a
    powers = [1]  # powers[n] = c**n, shared by every state of this call

    def power(exponent: int) -> int:
        while len(powers) <= exponent:
            powers.append(powers[-1] * c)
        return powers[exponent]

    solved: dict[tuple[Real, int], _Value] = {}
    opened: set[tuple[Real, int]] = set()  # on the path being walked, not yet solved
    held = 0  # bytes held by the solved states, about
    started = last_report = time.monotonic()
    steps = 0
    start = (initial_balance, 0)
    pending = [start]
    while pending:
        state = pending[-1]
        if state in solved:
            pending.pop()
            continue
        balance, wins = state
        if not plays_on(balance, wins):
            solved[state] = _Value.terminal(balance, balance >= initial_balance + goal)
            pending.pop()
            continue
        won, lost = settle(balance, wins)
        unsolved = [child for child in (won, lost) if child not in solved]
        if unsolved:
            if state in opened:
                # A state that leads back to itself: a stake that rounds to
                # nothing or less never ends the session by its balance.
                raise ValueError(
                    f"the session can return to a balance of {balance} with {wins} wins in a row "
                    "and need not end; the exact odds need a stake that rounds to more than 0"
                )
            opened.add(state)
            if len(opened) + len(solved) > state_limit:
                states = len(opened) + len(solved)
                raise TooManyStates(
                    _too_many(states, held, limit=state_limit, at_least=True), states=states, memory=held
                )
            pending.extend(unsolved)
            continue
        value = solved[state] = _Value.mix(a, solved[won], b, solved[lost], power)
        opened.discard(state)
        pending.pop()
        held += value.size()
        if held > memory_budget:
            # Rounding made more states than estimated; how many more is not
            # known until the walk ends, so say what it has seen.
            states = len(opened) + len(solved)
            raise TooManyStates(
                _too_many(states, held, budget=memory_budget, at_least=True), states=states, memory=held
            )
        steps += 1
        if progress is not None and steps % 512 == 0:
            now = time.monotonic()
            if now - started >= 1 and now - last_report >= _PROGRESS_EVERY:
                last_report = now
                progress(len(solved), max(need_states, len(solved)))

    value = solved[start]
    scale = power(value.height)
    return SessionOdds(
        success=Fraction(value.success, scale),
        expected_profit=Fraction(value.balance, scale << value.shift) - Fraction(initial_balance),
        expected_spins=Fraction(value.bets, scale),
        states=len(solved),
    )


@dataclasses.dataclass(frozen=True, slots=True)
class _Value:
    """A state's values over c**height: the success probability, the expected
    final balance (over a further 2**shift) and the expected number of bets."""

    height: int
    success: int
    balance: int
    shift: int
    bets: int

    @staticmethod
    def terminal(balance: Real, success: bool) -> _Value:
        exact = Fraction(balance)  # an int's or a float's exact value: over a power of two
        shift = exact.denominator.bit_length() - 1
        if exact.denominator != 1 << shift:
            raise TypeError(f"balance {balance!r} is neither an int nor a float")
        return _Value(height=0, success=int(success), balance=exact.numerator, shift=shift, bets=0)

    def size(self) -> int:
        """About the bytes this value holds."""
        return (self.success.bit_length() + self.balance.bit_length() + self.bets.bit_length()) // 8 + _STATE_OVERHEAD

    @staticmethod
    def mix(a: int, won: _Value, b: int, lost: _Value, power) -> _Value:
        """The state that goes to `won` with probability a/c, else to `lost`
        (`power(n)` is c**n)."""
        height = 1 + max(won.height, lost.height)
        shift = max(won.shift, lost.shift)
        # Bring each child over c**(height - 1) and the common power of two.
        won_scale = a * power(height - 1 - won.height)
        lost_scale = b * power(height - 1 - lost.height)
        return _Value(
            height=height,
            success=won_scale * won.success + lost_scale * lost.success,
            balance=((won_scale * won.balance) << (shift - won.shift))
            + ((lost_scale * lost.balance) << (shift - lost.shift)),
            shift=shift,
            bets=power(height) + won_scale * won.bets + lost_scale * lost.bets,
        )
