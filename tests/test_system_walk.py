"""The one exact walk over (balance, system state): against an oracle of its
own (tests/walk_oracle.py: the rules written again, on Fractions), against
the engine's own walk, the baselines' closed forms and the figures of the
quit-at-goal walk it replaced, and its refusals."""

import math
import sys
from fractions import Fraction

import _ascendra_engine as _engine
import pytest
from walk_oracle import Session, bets_law, solve, wheel

from ascendra_tools.exact.baselines import SOLVERS, Table, figures_of
from ascendra_tools.exact.rules import Rules
from ascendra_tools.exact.systems.machine import System, table
from ascendra_tools.exact.walk import NotComputable, StateBudgetExceeded, walk

# -- the systems the tests walk -----------------------------------------------------


class Flat(System):
    name = "flat"

    def first(self):
        return 0

    def stake(self, state):
        return 1

    def after_win(self, state):
        return 0

    def after_loss(self, state):
        return 0


class LossDoubling(System):
    """Double after a loss (a zero counts as one), back to one stake after a
    win; run start = balance + (2^k - 1) stakes never falls: ascending."""

    name = "loss-doubling"
    descending = False

    def first(self):
        return 0

    def stake(self, k):
        return 2**k

    def after_win(self, k):
        return 0

    def after_loss(self, k):
        return k + 1

    def offset(self, k):
        return 2**k - 1

    def rank(self, k):
        return k


class Doubling(System):
    """Ascendra's progression: double after a win, back after a loss or a
    zero, the session over after `stop` wins in a row; run start = balance -
    (2^k - 1) stakes never rises but by a zero: descending."""

    name = "doubling"

    def __init__(self, stop, *, books="module", stops_at_goal=False):
        self.stop, self.books, self.stops_at_goal = stop, books, stops_at_goal

    def first(self):
        return 0

    def stake(self, k):
        return 2**k

    def after_win(self, k):
        return k + 1

    def after_loss(self, k):
        return 0

    def ends(self, k):
        return k >= self.stop

    def offset(self, k):
        return -(2**k - 1)


class Dalembert(System):
    """One unit up after a loss, one down after a win, never below one; the
    potential balance + j(j+1)/2 never falls, a win keeps it: ascending,
    higher stakes first within one."""

    name = "dalembert"
    descending = False

    def first(self):
        return 1

    def stake(self, j):
        return j

    def after_win(self, j):
        return max(1, j - 1)

    def after_loss(self, j):
        return j + 1

    def offset(self, j):
        return Fraction(j * (j + 1), 2)

    def rank(self, j):
        return -j


class Bold(System):
    name = "bold"
    bold = True

    def first(self):
        return 0

    def stake(self, state):
        return 1

    def after_win(self, state):
        return 0

    def after_loss(self, state):
        return 0


SIMULATOR = Rules()
DOUBLE = Rules(zeros=2)
LIVE = Rules(live=True)
LA_PARTAGE = Rules(live=True, la_partage=True)
LA_PARTAGE_00 = Rules(zeros=2, live=True, la_partage=True)


def limited(max_stake, **more):
    return Rules(live=True, max_stake=max_stake, **more)


def oracle_session(system, amounts, rules):
    return Session(
        system,
        amounts,
        books=system.books,
        live=rules.live,
        zeros=rules.zeros,
        la_partage=rules.la_partage,
        max_stake=rules.max_stake,
    )


def exact_profit(final):
    return final.profit


def assert_close(got, bound, want, name):
    """A value within 1e-9 of the exact one, or a bound truly above it."""
    if got is None:
        assert bound >= abs(float(want)) * (1 - 1e-12), (name, bound, want)
    else:
        assert got == pytest.approx(float(want), rel=1e-9, abs=1e-300), (name, got, float(want))


def assert_figures(w, figures):
    for name in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert_close(getattr(w, name), w.bounds.get(name), figures[name], name)
    assert_close(w.sd_profit, w.bounds.get("sd_profit"), math.sqrt(figures["variance_profit"]), "sd_profit")


# -- against the oracle -------------------------------------------------------------

# (system, amounts, rules, exact mode computable)
CASES = [
    (Flat(), (1, 10, 3, 5), SIMULATOR, True),  # gambler's ruin: back and forth
    (Flat(), (0.1, 1.0, 0.3, 0.5), SIMULATOR, True),  # a tenth is a tenth
    (Flat(), (0.05, 1, 0.1, 0.2), LA_PARTAGE, True),  # round(0.025, 2) = 0.03 back on a zero
    (Flat(), (0.05, 1, 0.1, 0.2), LA_PARTAGE_00, True),  # 00 loses it all
    (Flat(), (1, 10, 3, 5), DOUBLE, True),
    (LossDoubling(), (1, 20, 5, 10), SIMULATOR, True),
    (LossDoubling(), (1, 20, 5, 10), limited(4), True),  # the limit ends the run at 8
    (LossDoubling(), (1, 20, 3, 10), LA_PARTAGE, True),
    (Dalembert(), (1, 20, 4, 10), SIMULATOR, True),
    (Dalembert(), (1, 20, 4, 10), limited(3, la_partage=True), True),
    (Bold(), (1, 10, 7, 5), SIMULATOR, True),  # stake min(goal left, room): 5, then 2, 4, ...
    (Bold(), (1, 10, 0.7, 0.5), LA_PARTAGE, True),  # half-backs split the orbit
    (Bold(), (1, 10, 7, 5), limited(3), True),  # a bold stake above the limit ends it
    (Doubling(3, books="lattice", stops_at_goal=True), (1, 20, 3, 8), SIMULATOR, True),
    # Off the cents until a win rounds it, back up across the walk's order: exact mode walks it again.
    (Doubling(3), (0.37, 10.456, 1, 2.5), SIMULATOR, True),
    (Doubling(3), (0.37, 10.456, 1, 2.5), LIVE, True),  # on cents, the stakes' halves are not
    (Doubling(4), (1, 20, 3, 8), limited(4, zeros=2), True),
    (Doubling(3, stops_at_goal=True), (0.1, 5, 0.5, 2.5), SIMULATOR, True),
    (Doubling(3, stops_at_goal=True), (1, 10, 2, 4), LA_PARTAGE, False),  # a zero lifts a run's start: cycles
    (Doubling(3), (1, 20, 3, 8), SIMULATOR, True),
    (Doubling(0), (1, 5, 1, 3), SIMULATOR, True),  # no bet: a stop count of 0
]


@pytest.mark.parametrize("system, amounts, rules, exact", CASES)
def test_the_walk_agrees_with_the_oracle(system, amounts, rules, exact):
    outcome = solve(oracle_session(system, amounts, rules))
    figures = outcome.figures()
    w = walk(system, amounts, rules)
    assert_figures(w, figures)
    for name, value in w.figures().items():  # each value within the error the walk gives it
        want = math.sqrt(figures["variance_profit"]) if name == "sd_profit" else float(figures[name])
        if value is not None:
            assert abs(value - want) <= w.errors[name] + 4 * 2.0**-53 * abs(want), name
    error = w.dropped + w.unresolved
    assert {f.profit + outcome.start for f in w.finals} == {b for b, _ in outcome.finals}
    for final in w.finals:
        want = outcome.finals[final.profit + outcome.start, None]
        assert abs(final.probability - float(want)) <= w.rounding_bound * float(want) + error + 1e-300
    if not exact:
        with pytest.raises(NotComputable, match="no finite exact walk"):
            walk(system, amounts, rules, exact=True)
        return
    e = walk(system, amounts, rules, exact=True)
    assert e.exact == figures
    assert {(f.profit + outcome.start, f.mark): f.probability for f in e.finals} == outcome.finals


def test_flat_betting_in_the_module_books_needs_several_passes():
    # The module's books walk in passes: a random walk of the balance comes
    # back to where it was, carried pass after pass until no figure can move.
    system = Flat()
    system.books = "module"
    outcome = solve(oracle_session(system, (1, 10, 3, 5), SIMULATOR))
    w = walk(system, (1, 10, 3, 5))
    assert w.sweeps > 100 and w.bounds == {}
    assert_figures(w, outcome.figures())
    # La partage cycles Ascendra's run starts back up: a few passes.
    amounts, quitting = (1, 10, 2, 4), Doubling(3, stops_at_goal=True)
    outcome = solve(oracle_session(quitting, amounts, LA_PARTAGE))
    w = walk(quitting, amounts, LA_PARTAGE)
    assert w.sweeps > 1 and w.unresolved < 1e-12
    assert_figures(w, outcome.figures())


def test_lattice_and_module_books_differ_where_the_floats_do():
    # Quitting at the goal with stakes of 0.1: in the module's float books a
    # balance of 5.3 - 0.1 is not 5.2, and rounding to cents after a win
    # meets other balances; on the lattice a tenth is a tenth.
    amounts = (0.1, 5, 0.5, 2.5)
    module = walk(Doubling(5, stops_at_goal=True), amounts)
    lattice = walk(Doubling(5, books="lattice", stops_at_goal=True), amounts)
    for w, system in (
        (module, Doubling(5, stops_at_goal=True)),
        (lattice, Doubling(5, books="lattice", stops_at_goal=True)),
    ):
        outcome = solve(oracle_session(system, amounts, SIMULATOR), limit=2000)
        assert_figures(w, outcome.figures())
    assert lattice.p_goal == pytest.approx(0.7033, abs=1e-4) and module.p_goal == pytest.approx(0.6975, abs=1e-4)
    # On whole numbers the two books are one.
    ints = (1, 20, 3, 8)
    a = walk(Doubling(3, stops_at_goal=True), ints, exact=True)
    b = walk(Doubling(3, books="lattice", stops_at_goal=True), ints, exact=True)
    assert a.exact == b.exact


# -- the marks ----------------------------------------------------------------------

# (system, amounts, rules, exact mode computable)
MARKED = [
    (Flat(), (1, 10, 3, 5), SIMULATOR, True),
    (LossDoubling(), (1, 20, 3, 10), LA_PARTAGE, True),
    (Bold(), (1, 10, 7, 5), SIMULATOR, True),
    (Doubling(3), (1, 20, 3, 8), LIVE, True),
    (Doubling(3), (0.37, 10.456, 1, 2.5), SIMULATOR, True),
    (Doubling(3, stops_at_goal=True), (1, 10, 2, 4), LA_PARTAGE, False),
    (Doubling(4, stops_at_goal=True), (1, 10, 2, 4), limited(4, zeros=2, la_partage=True), False),
]


@pytest.mark.parametrize("system, amounts, rules, exact", MARKED)
@pytest.mark.parametrize("mark", ["peak", "low"])
def test_the_largest_stake_and_the_lowest_balance(system, amounts, rules, exact, mark):
    outcome = solve(oracle_session(system, amounts, rules), mark=mark)
    want = outcome.law()
    w = walk(system, amounts, rules, mark=mark)
    got = dict(w.law())
    assert set(got) == set(want)
    error = w.open_mass + w.rounding_bound
    assert all(abs(float(got[m]) - float(p)) <= error * max(1, float(p)) + 1e-300 for m, p in want.items())
    mean = sum((m * p for m, p in want.items()), Fraction(0))
    variance = sum((p * (m - mean) ** 2 for m, p in want.items()), Fraction(0))
    spread = w.spread()
    assert spread.mean == pytest.approx(float(mean), rel=1e-9) and spread.bounds == {}
    assert spread.sd == pytest.approx(math.sqrt(variance), rel=1e-9, abs=1e-12)
    # The final balance's law does not depend on the mark walked beside it.
    assert_figures(w, solve(oracle_session(system, amounts, rules)).figures())
    if exact:
        assert dict(walk(system, amounts, rules, mark=mark, exact=True).law()) == want


@pytest.mark.parametrize("system, amounts, rules, exact", MARKED)
def test_the_bets_law_and_its_tail(system, amounts, rules, exact):
    depth = 40
    law, beyond = bets_law(oracle_session(system, amounts, rules), depth)
    w = walk(system, amounts, rules, mark="bets")
    got = dict(w.law())
    for n in range(depth):
        assert abs(float(got.get(n, 0)) - float(law.get(n, 0))) <= 1e-15 + w.rounding_bound * float(law.get(n, 0))
    value, bound = w.p_more_than(depth - 1)
    assert bound >= float(beyond) * (1 - 1e-12)
    if value is not None:
        assert value == pytest.approx(float(beyond), rel=1e-9)
    assert w.spread().mean == pytest.approx(w.expected_bets, rel=1e-9)


def test_the_exact_bets_law_walks_to_its_end():
    # One bet a run from 200 down to a floor 100 below: up to 100 bets, a loss
    # each but the last; exact mode follows every one of them.
    session = oracle_session(Doubling(1), (1, 200, 1, 100), SIMULATOR)
    law, beyond = bets_law(session, 110)
    assert beyond == 0 and max(law) == 100
    assert dict(walk(Doubling(1), (1, 200, 1, 100), mark="bets", exact=True).law()) == law


# The session of one bet a run (stop 1) from 3000 with 2000 to lose: it goes
# on past bet K with (19/37)^K, below 1e-298 at K = 1030. The issue-27 cases
# where today's length laws fail: their P(more than N bets), every spin enumerated.
# The smallest P(more than N) each walk is asked to give as a value (None: the default, 1e-300).
TAILS = [
    (Doubling(1), (1, 3000, 1, 2000), SIMULATOR, 1030, None),
    (Doubling(1), (1, 3000, 1, 2000), SIMULATOR, 1034, None),
    (Doubling(4), (2.5, 50.5, 12.5, 62.5), limited(500, zeros=2, la_partage=True), 2, 1e-3),
    (Doubling(5), (1, 20, 1, 7.2), limited(1000, la_partage=True), 27, 1e-3),
    (Doubling(6), (0.1, 1000.7, 1, 7.6), SIMULATOR, 60, None),
]


@pytest.mark.parametrize("system, amounts, rules, bets, smallest", TAILS)
def test_p_more_than_n_bets_far_out_and_at_its_edges(system, amounts, rules, bets, smallest):
    if amounts[1] == 3000:
        want = Fraction(19, 37) ** bets  # exactly: every bet before the floor continues with a loss
    else:
        _, want = bets_law(oracle_session(system, amounts, rules), bets + 1)
    w = walk(system, amounts, rules, mark="bets", smallest=smallest)
    value, bound = w.p_more_than(bets)
    assert value is not None and value == pytest.approx(float(want), rel=1e-9, abs=0)
    assert bound >= float(want)


# -- against the engine's walk and the tool's other figures -------------------------

ENGINE = [
    ((1, 100, 10, 50), 3, SIMULATOR),
    ((5, 100, 10, 50), 3, SIMULATOR),
    ((2, 50, 20, 30), 6, SIMULATOR),
    ((1, 1000, 10, 1000), 12, SIMULATOR),
    ((0.25, 100.5, 5, 40.25), 5, SIMULATOR),
    ((0.1, 1000.7, 1, 7.6), 6, SIMULATOR),
    ((0.37, 10.456, 1, 2.5), 4, SIMULATOR),
    ((0.125, 10.0, 0.5, 1.0), 3, SIMULATOR),
    ((1, 20, 1, 7.2), 5, limited(1000, la_partage=True)),
    ((2.5, 50.5, 12.5, 62.5), 4, limited(500, zeros=2, la_partage=True)),
    ((1, 100, 10, 50), 5, limited(8)),
    ((0.37, 100.0, 5, 30.0), 4, limited(50.0, la_partage=True)),
]
ENGINE_NAMES = {
    "p_goal": "p_success",
    "p_profit": "p_profit",
    "expected_profit": "expected_profit",
    "sd_profit": "sd_profit",
    "expected_bets": "expected_bets",
    "expected_wagered": "expected_wagered",
}


@pytest.mark.parametrize("amounts, stop, rules", ENGINE)
def test_ascendra_agrees_with_the_engine_walk(amounts, stop, rules):
    w = walk(Doubling(stop), amounts, rules)
    r = _engine.walk(
        *amounts,
        stop,
        rules.live,
        float(rules.p_win),
        float(rules.p_zero_back),
        rules.table_limit,
        1 << 29,
        1e-10,
        10**9,
        None,
        1.0,
        False,
    )
    for ours, theirs in ENGINE_NAMES.items():
        assert getattr(w, ours) == pytest.approx(r[theirs], rel=1e-9), ours


# Quitting at the goal as the Decimal walk the one walk replaced (exact/quit_at_goal.py) gave it, on
# whole amounts (where its cents and the module's books are one), its exact Fractions as floats.
QUIT_BEFORE = [
    ((1, 100, 10, 50), 3, SIMULATOR, {
        "p_goal": 0.0, "p_profit": 0.5752488264480278, "expected_profit": -0.6838440145716201,
        "variance_profit": 66.45251123877556, "expected_bets": 14.933189172843313,
        "expected_wagered": 25.302228539149944,
    }),
    ((2, 50, 20, 30), 6, DOUBLE, {
        "p_goal": 0.40972546369763485, "p_profit": 0.40972546369763485, "expected_profit": -4.904174140926656,
        "variance_profit": 941.2194386778533, "expected_bets": 20.689952035811377,
        "expected_wagered": 93.17930867760647,
    }),
    ((1, 20, 5, 10), 4, limited(4), {
        "p_goal": 0.30716613257379755, "p_profit": 0.5752488264480278, "expected_profit": -0.4836685275945599,
        "variance_profit": 43.17050914577085, "expected_bets": 10.561931472113077,
        "expected_wagered": 17.895735520998716,
    }),
    ((5, 100, 10, 50), 3, SIMULATOR, {
        "p_goal": 0.6427837860502319, "p_profit": 0.6839123462491352, "expected_profit": -1.7163808014256128,
        "variance_profit": 702.6849334663607, "expected_bets": 8.064050258398497,
        "expected_wagered": 63.506089652747676,
    }),
    ((1, 1000, 250, 750), 12, SIMULATOR, {
        "p_goal": 0.5380814020501977, "p_profit": 0.5380814020501977, "expected_profit": -111.78339213116874,
        "variance_profit": 358662.841829147, "expected_bets": 945.0348071745726,
        "expected_wagered": 4135.985508853243,
    }),
]  # fmt: skip


@pytest.mark.parametrize("amounts, stop, rules, before", QUIT_BEFORE)
def test_quitting_at_the_goal_gives_the_figures_of_the_walk_it_replaced(amounts, stop, rules, before):
    assert_figures(walk(Doubling(stop, stops_at_goal=True), amounts, rules), before)


@pytest.mark.parametrize("system, solver", [(Flat(), "flat"), (LossDoubling(), "loss-doubling"), (Bold(), "bold")])
@pytest.mark.parametrize(
    "amounts, rules",
    [
        ((1, 100, 10, 50), SIMULATOR),
        ((0.1, 10, 1, 5), SIMULATOR),
        ((1, 100, 37, 63), DOUBLE),
        ((1, 100, 10, 50), limited(8)),
    ],
)
def test_the_baselines_agree_with_their_closed_forms(system, solver, amounts, rules):
    solve_baseline = SOLVERS[solver]
    figures, _ = figures_of(solve_baseline(*amounts, table=Table.of(rules, rules.table_limit), exact=True))
    assert_figures(walk(system, amounts, rules), figures)


# -- refusals -----------------------------------------------------------------------


def test_the_budget_refuses_before_any_work():
    calls = []
    with pytest.raises(StateBudgetExceeded, match=r"needs about [\d,]+ states") as refused:
        walk(Flat(), (1, 10**6, 10**6, 10**6), byte_budget=1 << 20, progress=lambda *a: calls.append(a))
    _, states, needed = refused.value.args
    assert states > 2 * 10**6 and needed > 1 << 20 and calls == []


def test_the_budget_refuses_during_the_walk():
    # A system that says its balance follows its state (so its estimate is
    # one node) but walks every balance: the nodes met pass the budget.
    class Liar(Flat):
        balance_follows_state = True

    with pytest.raises(StateBudgetExceeded) as refused:
        walk(Liar(), (1, 10**5, 10**5, 10**5), byte_budget=1 << 20)
    assert refused.value.args[1] >= 1024


def test_a_system_table_past_the_budget_is_refused():
    class Counting(Flat):  # a new state after every bet: no end to its table
        def after_win(self, state):
            return state + 1

        after_loss = after_win

    with pytest.raises(StateBudgetExceeded, match="more than"):
        walk(Counting(), (1, 100, 10, 50), byte_budget=1 << 16)


def test_amounts_the_walk_cannot_book():
    with pytest.raises(NotComputable, match="rounds to 0"):
        walk(Flat(), (0.001, 10, 1, 5))
    with pytest.raises(NotComputable, match="2\\*\\*53"):
        walk(Flat(), (1, 10, 2**60, 5))
    assert walk(Flat(), (1, 10, 3, 5), limited(1e30)).figures() == walk(Flat(), (1, 10, 3, 5)).figures()
    with pytest.raises(ValueError, match="la partage needs live rules"):
        Rules(la_partage=True)

    class ModuleDalembert(Dalembert):
        books = "module"

    with pytest.raises(NotComputable, match="2\\^k base stakes"):
        walk(ModuleDalembert(), (1, 20, 4, 10))


def test_bounds_are_truly_above_when_the_work_runs_out():
    # The module's la partage walk stopped after its first pass: each figure
    # still a value within the tolerance or a bound above the exact one.
    amounts, quitting = (1, 10, 2, 4), Doubling(3, stops_at_goal=True)
    figures = solve(oracle_session(quitting, amounts, LA_PARTAGE)).figures()
    t = table(quitting, Fraction(100), state_limit=100)
    r = _engine.system_walk(
        t,
        *(float(p) for p in wheel(1, True)),
        base_unit=1,
        initial_balance=10,
        goal=2,
        max_loss=4,
        live=True,
        work_limit=1,
    )
    assert r["unresolved"] > 1e-6 and r["sweeps"] == 1
    for name in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert_close(r[name], r["bounds"].get(name), figures[name], name)
    assert_close(r["sd_profit"], r["bounds"].get("sd_profit"), math.sqrt(figures["variance_profit"]), "sd")


def test_progress_is_reported_and_its_errors_stop_the_walk():
    calls = []

    def progress(done, expected):
        calls.append((done, expected))
        if len(calls) == 3:
            raise KeyboardInterrupt

    states = table(Flat(), Fraction(10**7), state_limit=10)
    with pytest.raises(KeyboardInterrupt):
        _engine.system_walk(
            states,
            18 / 37,
            19 / 37,
            0.0,
            floor=-(10**5),
            target=10**5,
            base=1,
            progress=progress,
            progress_interval=0.0,
        )
    assert len(calls) == 3 and calls[0][0] < calls[1][0] < calls[2][0] and calls[0][1] > 10**5


LONG_WALK = """
from test_system_walk import Flat
from ascendra_tools.exact.walk import walk
print("started", flush=True)
try:
    walk(Flat(), (1, 10**4, 10**4, 10**4), mark="bets")  # a hundred million bets' work, or the budget
    print("finished")
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_stops_a_long_walk():
    from conftest import interrupted_child

    out, code = interrupted_child(LONG_WALK, delay=0.5)
    assert out == "interrupted\n" and code == 0


# -- references ---------------------------------------------------------------------


def test_the_system_walk_leaks_no_references():
    from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

    states = table(Doubling(4), Fraction(1000), state_limit=100)
    p_win, p_lose, p_zero, budget, tolerance, work, limit, smallest, interval = fresh(
        18 / 37, 18 / 37, 1 / 37, 1 << 28, 1e-9, 10**7, 20000, 1e-12, 0.0
    )
    base, initial, goal, max_loss, max_stake, live, mark, exact = fresh(0.37, 20.0, 5.5, 3.0, 50.0, "yes", "peak", 0.0)
    floor, target, units, unit, start, cents, yes = fresh(-3000, 550, 370, 0.01, 100.5, 1000, 1.5)

    def tick(done, expected):
        return None

    arguments = dict(
        floor=floor, target=target, base=units, limit=max_stake, unit=unit, initial=start, cents_per_unit=cents,
        base_unit=base, initial_balance=initial, goal=goal, max_loss=max_loss, max_stake=max_stake, live=live,
        mark=mark, exact=exact, byte_budget=budget, tolerance=tolerance, work_limit=work, node_limit=limit,
        smallest=smallest, progress=tick, progress_interval=interval,
    )  # fmt: skip
    arguments.pop("limit")  # module books: the table limit is max_stake
    columns = [getattr(states, name) for name in ("stake", "win", "loss", "zero", "ends", "followed", "offset", "rank")]
    tracked = [states, *columns, p_win, p_lose, p_zero, *(v for v in arguments.values() if v is not None)]
    assert_no_leaks(
        lambda: _engine.system_walk(states, p_win, p_lose, p_zero, **arguments), *tracked, repeat=20, new_result=True
    )
    # Exact mode, Fractions in and out, on the lattice.
    lattice = table(Doubling(3, books="lattice", stops_at_goal=True), Fraction(100), state_limit=100)
    a, b, c, u = fresh(Fraction(18, 37), Fraction(19, 37), Fraction(0), Fraction(1, 100))
    small = dict(floor=floor, target=target, base=units, unit=u, exact=yes, node_limit=limit)
    assert_no_leaks(
        lambda: _engine.system_walk(lattice, a, b, c, **small),
        lattice,
        a,
        b,
        c,
        *small.values(),
        repeat=20,
        new_result=True,
    )
    # Refused by the budget before the walk, and by the books.
    huge, tiny, p_more = fresh(10**7, 1 << 12, 19 / 37)
    assert_raises_without_leaks(
        lambda: _engine.system_walk(
            lattice, p_win, p_more, 0.0, floor=-huge, target=huge, base=units, byte_budget=tiny
        ),
        StateBudgetExceeded,
        lattice, huge, tiny, p_win, p_more,
        repeat=50,
    )  # fmt: skip
    negative = fresh(-1000)
    assert_raises_without_leaks(
        lambda: _engine.system_walk(lattice, p_win, p_more, 0.0, floor=floor, target=target, base=negative),
        NotComputable,
        lattice, negative, floor, target,
        repeat=50,
    )  # fmt: skip
