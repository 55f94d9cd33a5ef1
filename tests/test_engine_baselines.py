"""Flat betting's, loss doubling's and bold play's closed forms (the
comparison's fast paths) and Ascendra quitting at the goal against an
independent Fraction computation: each strategy written here as a rule from
one balance to the next, its reachable states solved as one linear system
by elimination; tails near 1e-300 against sums and powers in whole numbers;
bold play's orbit count against walking it. Under la partage the
comparison's lines come from the walk, checked here where half a stake is
whole cents (the table's half-back is then exactly half)."""

import math
import sys
from fractions import Fraction

import pytest
from system_oracle import Session as OracleSession
from system_oracle import Table as OracleTable

from ascendra_tools.exact import Wheel, compare_systems, distribution
from ascendra_tools.exact.baselines import FIGURES, NotComputed, Table, bold_orbit, closed_form, with_exact
from ascendra_tools.exact.comparison import engine_strategy, system_line
from ascendra_tools.exact.rules import Rules
from ascendra_tools.exact.session import quitting_at_goal

W, Z = Fraction(18, 37), Fraction(1, 37)
SIMULATOR = Table()
DOUBLE = Table(Fraction(18, 38))
PARTAGE = Table(W, Z)


def solve_chain(start, step):
    """The final distribution, expected bets and expected amount wagered of
    a chain from `start`; step(state) is None at the end, else the stake and
    the (probability, next state) pairs. Sparse elimination in sorted order,
    then back substitution."""
    states, todo = {}, [start]
    while todo:
        s = todo.pop()
        if s in states:
            continue
        states[s] = step(s)
        if states[s] is not None:
            todo += [t for _, t in states[s][1]]
    finals = sorted(s for s, move in states.items() if move is None)
    live = sorted(s for s, move in states.items() if move is not None)
    width = len(finals) + 2  # one column per final state, then bets and wagered
    rows, rhs, users = {}, {}, {s: set() for s in live}
    for s in live:
        stake, moves = states[s]
        row, vector = {}, [Fraction(0)] * width
        vector[-2], vector[-1] = Fraction(1), Fraction(stake)
        for prob, t in moves:
            if states[t] is None:
                vector[finals.index(t)] += prob
            else:
                row[t] = row.get(t, 0) + prob
                users[t].add(s)
        rows[s], rhs[s] = row, vector
    position = {s: k for k, s in enumerate(live)}
    for s in live:
        row = rows[s]
        scale = 1 / (1 - Fraction(row.pop(s, 0)))
        rows[s] = row = {t: c * scale for t, c in row.items()}
        rhs[s] = [v * scale for v in rhs[s]]
        for u in [u for u in users[s] if position[u] > position[s]]:
            c = rows[u].pop(s, 0)
            for t, ct in row.items():
                rows[u][t] = rows[u].get(t, 0) + c * ct
                users[t].add(u)
            rhs[u] = [a + c * b for a, b in zip(rhs[u], rhs[s])]
    value = {}
    for s in reversed(live):
        value[s] = [r + sum((c * value[t][k] for t, c in rows[s].items()), Fraction(0)) for k, r in enumerate(rhs[s])]
    if start not in value:
        return {start: Fraction(1)}, Fraction(0), Fraction(0)
    v = value[start]
    return {f: v[k] for k, f in enumerate(finals) if v[k]}, v[-2], v[-1]


def by_balance(finals):
    """Final states (balance, anything) merged by balance."""
    merged = {}
    for (x, _), p in finals.items():
        merged[x] = merged.get(x, 0) + p
    return merged


def figures(finals, bets, wagered, goal, profit=lambda s: s):
    """The six figures (variance for the standard deviation) of a final distribution."""
    mean = sum(p * profit(s) for s, p in finals.items())
    return {
        "p_goal": sum(p for s, p in finals.items() if profit(s) >= goal),
        "p_profit": sum(p for s, p in finals.items() if profit(s) > 0),
        "expected_profit": mean,
        "variance_profit": sum(p * (profit(s) - mean) ** 2 for s, p in finals.items()),
        "expected_bets": bets,
        "expected_wagered": wagered,
    }


def rules_of(table):
    p, q, z = table.p_win, table.p_lose, table.p_zero_back
    limit = math.inf if table.max_stake is None else table.max_stake

    def outcomes(x, stake):
        moves = [(p, x + stake), (q, x - stake)]
        return moves + ([(z, x - stake / 2)] if z else [])

    return outcomes, limit


def flat_rule(b, g, m, table):
    outcomes, limit = rules_of(table)
    return lambda x: None if x >= g or x - b < -m or b > limit else (b, outcomes(x, b))


def doubling_rule(b, g, m, table):
    outcomes, limit = rules_of(table)

    def step(state):
        x, stake = state
        if x >= g or x - stake < -m or stake > limit:
            return None
        (p, up), *downs = outcomes(x, stake)
        return stake, [(p, (up, b))] + [(prob, (y, 2 * stake)) for prob, y in downs]

    return step


def bold_rule(b, g, m, table):
    outcomes, limit = rules_of(table)

    def step(x):
        stake = min(g - x, x + m)
        return None if x >= g or x <= -m or stake > limit else (stake, outcomes(x, stake))

    return step


RULES = {"flat": flat_rule, "loss-doubling": doubling_rule, "bold": bold_rule}


def oracle(name, b, g, m, table):
    """The figures of a strategy from profit 0, on exact amounts."""
    b, g, m = Fraction(b), Fraction(g), Fraction(m)
    start = (Fraction(0), b) if name == "loss-doubling" else Fraction(0)
    finals, bets, wagered = solve_chain(start, RULES[name](b, g, m, table))
    if name == "loss-doubling":
        finals = by_balance(finals)
    return figures(finals, bets, wagered, g)


def assert_line_is(line, want):
    assert line.reason is None and line.bounds == {}
    assert line.exact == want
    for key in FIGURES:
        expected = math.sqrt(want["variance_profit"]) if key == "sd_profit" else float(want[key])
        assert getattr(line, key) == pytest.approx(expected, rel=1e-12, abs=0), key


CASES = [
    ((1, 100, 10, 20), SIMULATOR),
    ((2, 50, 5, 7), SIMULATOR),  # a goal of 5 needs 3 stakes of 2; 7 of room affords 3
    ((0.3, 10, 2.1, 3.05), SIMULATOR),  # amounts read as typed: 0.3 is 3/10
    ((1, 10, 1, 1), DOUBLE),
    ((1, 20, 6, 9), DOUBLE),
    ((1, 30, 3, 12), Table(W, Fraction(0), Fraction(5))),  # the limit stops bold play in mid-orbit
    ((1, 30, 5, 12), Table(W, Fraction(0), Fraction(4))),  # the limit 4 ends doubling at 8, bold before its 5
    ((2, 30, 5, 12), Table(W, Fraction(0), Fraction(1))),  # a stake above the limit: flat places no bet
    ((1, 30, 4, 7), PARTAGE),
    ((0.5, 30, 2.5, 3), Table(Fraction(18, 38), Fraction(1, 38), Fraction(2))),
]


def rules_of_table(table):
    """The comparison's rules for a table: live ones where it has a limit or la partage."""
    zeros = 1 if table.p_win == W else 2
    live = table.max_stake is not None or bool(table.p_zero_back)
    return Rules(zeros=zeros, live=live, la_partage=bool(table.p_zero_back), max_stake=table.max_stake)


@pytest.mark.parametrize("name", ["flat", "loss-doubling", "bold"])
@pytest.mark.parametrize("amounts, table", CASES)
def test_every_figure_is_the_linear_solves(name, amounts, table):
    b, _, g, m = (Fraction(repr(a)) if isinstance(a, float) else Fraction(a) for a in amounts)
    if table.p_zero_back:
        # The closed forms have no la partage: the comparison walks it.
        with pytest.raises(NotComputed, match="la partage"):
            closed_form(name, *amounts, table=table)
        if name == "bold":
            return  # bold stakes split into half cents, which the table rounds: tests/test_systems.py
        line, want = system_line(name, amounts, rules_of_table(table), stop=1), oracle(name, b, g, m, table)
        assert line.reason is None and line.bounds == {}
        for key in FIGURES:
            expected = math.sqrt(want["variance_profit"]) if key == "sd_profit" else float(want[key])
            assert getattr(line, key) == pytest.approx(expected, rel=1e-9, abs=0), key
        return
    assert_line_is(closed_form(name, *amounts, table=table, exact=True), oracle(name, b, g, m, table))


def thomas(i, n, p):
    """P(reach n before 0 from i) and the expected bets, for +1 / -1 steps,
    by a tridiagonal solve from the bottom in Fractions."""
    q = 1 - p
    c, d, e = [Fraction(0)], [Fraction(0)], [Fraction(0)]  # X(j) = c_j X(j+1) + d_j (reach), e_j (bets)
    for _ in range(1, n):
        denominator = 1 - q * c[-1]
        c.append(p / denominator)
        d.append(q * d[-1] / denominator)
        e.append((1 + q * e[-1]) / denominator)
    v, bets = Fraction(1), Fraction(0)
    for j in range(n - 1, i - 1, -1):
        v, bets = c[j] * v + d[j], c[j] * bets + e[j]
    return v, bets


def test_flat_betting_has_every_stake_of_room():
    # 50 - 199 x 0.1 is 30.0999... in floats; a player with $20 of room has 200 bets of $0.10.
    line = closed_form("flat", 0.1, 50, 3, 20, exact=True)
    v, bets = thomas(200, 230, W)
    assert line.exact["p_goal"] == v and line.exact["expected_bets"] == bets
    assert line.exact["expected_profit"] == v * 3 - (1 - v) * 20  # the ruined player has lost all $20
    assert line.exact["expected_wagered"] == bets / 10


def ruin_tail(n, p):
    """P(reach n before 0 from 1) = 1 / sum r^k, r = q/p, in whole numbers."""
    a, c = (1 - p).numerator * p.denominator, p.numerator * (1 - p).denominator  # r = a / c
    total, power = 0, 1
    for _ in range(n):  # sum_k a^k c^(n-1-k), by Horner
        total = total * c + power
        power *= a
    return Fraction(c ** (n - 1), total)


@pytest.mark.parametrize(
    "goal, table",
    [(12_595, SIMULATOR), (6_469, DOUBLE), (20_000, SIMULATOR)],  # about 1e-297, and below 1e-300
)
def test_flat_betting_tails_keep_their_relative_accuracy(goal, table):
    line = closed_form("flat", 1, 10, goal, 1, table=table)
    want = ruin_tail(goal + 1, table.p_win)
    if want < Fraction(1, 10**300):
        assert line.p_goal is None and line.bounds["p_goal"] == 1e-300
    else:
        assert 1e-301 < line.p_goal < 1e-295
        assert line.p_goal == pytest.approx(float(want), rel=1e-12)
    assert line.expected_profit == pytest.approx(-1, rel=1e-12)


@pytest.mark.parametrize("doublings", [950, 1000])
def test_bold_plays_tail_is_every_bet_won(doublings):
    # From 1 above a floor at 0 to 2^k: only k wins in a row reach the goal.
    line = closed_form("bold", 1, 1, 2**doublings - 1, 1, exact=doublings < 1000)
    if doublings < 1000:
        assert line.exact["p_goal"] == W**doublings
        assert line.p_goal == pytest.approx(float(W**doublings), rel=1e-12)
    else:
        assert line.p_goal is None and line.bounds["p_goal"] == 1e-300 and line.p_profit is None
    assert line.expected_bets == pytest.approx(float(sum(W**k for k in range(doublings))), rel=1e-12)


def test_bold_orbit_is_counted_as_walked():
    for length in range(2, 70):
        for start in range(1, length):
            seen, y = [], start
            while y and y not in seen:
                seen.append(y)
                y = 2 * y % length
            tail, cycle = bold_orbit(start, length)
            if y == 0:
                assert (tail, cycle) == (len(seen), None)
            else:
                assert (tail, cycle) == (seen.index(y), len(seen) - seen.index(y))
    # 2 has order (p - 1) / 2 modulo the prime p = 10^9 + 7: over the limit, found without walking it.
    assert bold_orbit(1, 10**9 + 7) == (0, 0)
    with pytest.raises(NotComputed, match="orbit"):
        closed_form("bold", 1, 10, Fraction(10**9 + 6, 100), Fraction(1, 100))


def test_the_issues_bold_play_needs_a_few_hundred_states():
    # 2.1 of goal and 9.95 of room: 1205 cents, orbit from 995 cents: a tail of 0 and a cycle of the order
    # of 2 modulo 241.
    assert bold_orbit(995, 1205) == (0, 24)
    b, g, m = Fraction(3, 10), Fraction(21, 10), Fraction(995, 100)
    assert_line_is(closed_form("bold", 0.3, 10, 2.1, 9.95, exact=True), oracle("bold", b, g, m, SIMULATOR))


def quit_rule(b, target, floor, stop, table):
    outcomes, limit = rules_of(table)

    def step(state):
        balance, wins = state
        stake = b * 2**wins
        if balance >= target or wins >= stop or balance - stake < floor or stake > limit:
            return None
        (p, up), (q, down) = outcomes(balance, stake)
        return stake, [(p, (up, wins + 1)), (q, (down, 0))]

    return step


SINGLE_ZERO = Wheel()


def quit_line(amounts, stop, *, wheel=SINGLE_ZERO, max_stake=None, live=False, exact=True):
    """The comparison's line for Ascendra's stakes quitting at the goal."""
    rules = Rules(zeros=wheel.zeros, la_partage=wheel.la_partage, live=live, max_stake=max_stake if live else None)
    line = system_line("ascendra-quit", amounts, rules, stop=stop)
    if exact:
        line = with_exact(line, quitting_at_goal(*amounts, stop, rules, exact=True).exact)
    return line


@pytest.mark.parametrize(
    "amounts, stop, table, wheel, live",
    [
        ((1, 20, 5, 15), 4, SIMULATOR, Wheel(), False),
        ((2, 30, 7, 20), 5, DOUBLE, Wheel(zeros=2), False),
        # the table limit ends runs after 3 wins
        ((1, 20, 6, 15), 5, Table(W, Fraction(0), Fraction(4)), Wheel(), True),
        ((1, 20, 0, 15), 4, SIMULATOR, Wheel(), False),  # no goal: no bet at all
    ],
)
def test_quitting_at_goal_is_the_linear_solve(amounts, stop, table, wheel, live):
    b, initial, g, m = amounts
    finals, bets, wagered = solve_chain((initial, 0), quit_rule(b, initial + g, initial - m, stop, table))
    want = figures(by_balance(finals), bets, wagered, g, profit=lambda x: x - initial)
    limit = None if table.max_stake is None else int(table.max_stake)
    assert_line_is(quit_line(amounts, stop, wheel=wheel, max_stake=limit, live=live), want)


def test_quitting_at_goal_is_the_modules_session_when_the_goal_waits_for_the_stop():
    # A goal only the stop's full run reaches: the session ends there either way.
    line = quit_line((1, 100, 15, 30), 4, exact=False)
    d = distribution(1, 100, 15, 30, 4)
    for key, value in (("p_goal", d.p_success), ("expected_profit", d.expected_profit), ("sd_profit", d.sd_profit)):
        assert getattr(line, key) == pytest.approx(value, rel=1e-9), key
    assert line.expected_bets == pytest.approx(d.expected_bets, rel=1e-9)


def test_quitting_at_goal_the_issues_case():
    line = quit_line((1, 1000, 250, 750), 12, exact=False)
    assert round(100 * line.p_goal, 2) == 53.81
    assert round(100 * distribution(1, 1000, 250, 750, 12).p_success, 2) == 12.35
    # La partage, once "not walked here", is priced now: a zero's half-back can lift a run's start again.
    partage = quit_line((1, 1000, 250, 750), 12, wheel=Wheel(la_partage=True), max_stake=10**6, live=True, exact=False)
    assert partage.reason is None and partage.p_goal > line.p_goal
    small = quit_line((1, 10, 2, 4), 3, wheel=Wheel(la_partage=True), max_stake=100, live=True, exact=False)
    want = OracleSession("ascendra-quit", (1, 10, 2, 4), OracleTable(live=True, la_partage=True, max_stake=100), stop=3)
    exact = want.figures("solve")
    for key in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert getattr(small, key) == pytest.approx(float(getattr(exact, key)), rel=1e-9), key
    assert small.sd_profit == pytest.approx(math.sqrt(exact.variance_profit), rel=1e-9)


def test_the_comparison_side_by_side():
    names = ["ascendra", "ascendra-quit", "flat", "loss-doubling", "bold"]
    lines = compare_systems(names, (1, 100, 10, 50), stop=5)
    assert [line.name for line in lines] == names
    assert lines[0].p_goal == pytest.approx(distribution(1, 100, 10, 50, 5).p_success)
    assert lines[1].p_goal == pytest.approx(quit_line((1, 100, 10, 50), 5, exact=False).p_goal, rel=1e-9)
    # Bold play is the best any strategy does for reaching a goal on a subfair wheel.
    assert all(line.p_goal <= lines[-1].p_goal + 1e-12 for line in lines)
    # Under la partage every line is walked, bold play's too.
    live = compare_systems(names, (1, 100, 10, 50), Rules(live=True, la_partage=True, max_stake=20), stop=5)
    assert all(line.reason is None and line.p_goal > 0 for line in live)


def test_an_engine_figure_short_of_relative_accuracy_is_a_bound():
    # The engine gives each figure to 1e-9 relative or as None with a bound;
    # the line keeps both, the bound under the line's own name.
    figures = dict.fromkeys(FIGURES, 1.0) | {"p_goal": None, "p_profit": 0.25}
    line = engine_strategy("ascendra", figures, {"p_success": 2.01e-15, "p_stop": 1e-300})
    assert line.p_goal is None and line.p_profit == 0.25 and line.bounds == {"p_goal": 2.01e-15}
    # 10^9 units down the walk's own error passes the tolerance; the closed forms still give values
    # (flat betting's first, loss doubling's and bold play's past the walk's budget).
    ours, *others = compare_systems(["ascendra", "flat", "loss-doubling", "bold"], (1, 10**9, 1, 10**9), stop=1)
    assert ours.p_goal is None and ours.bounds["p_goal"] >= 18 / 37
    assert all(line.p_goal is not None and line.bounds == {} for line in others)


def test_refusals_come_with_their_reason():
    with pytest.raises(NotComputed):
        sys.modules["ascendra_tools.exact.baselines"].loss_doubling(0.01, 10, 10**6, 10, table=SIMULATOR)
