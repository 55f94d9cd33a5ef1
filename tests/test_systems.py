"""The betting systems (`ascendra_tools.exact.systems`): the registry and its
checks, the tables of states they hand the walk and the potentials their
docstrings derive; the tests' own exact oracle (`system_oracle`) against
closed forms and against itself; the compiled walk against the oracle for
every system under the simulator's and a live table's rules; and every
system played spin by spin on the virtual table against the oracle."""

import functools
import math
import random
from decimal import Decimal
from fractions import Fraction

import pytest
import Rotavia
from system_oracle import NAMES, Cyclic, Session, Table

from ascendra_tools.exact import systems
from ascendra_tools.exact.systems.machine import BOLD, NO_STATE, table
from ascendra_tools.host.followed import LiveTable
from ascendra_tools.host.system_play import play_system

P, Q = Fraction(18, 37), Fraction(19, 37)
SIMULATOR = Table()
DOUBLE = Table(zeros=2)

# -- the registry ----------------------------------------------------------------------


def test_the_registry_holds_every_system_in_display_order():
    assert systems.NAMES == NAMES
    for name in NAMES:
        system = systems.system(name, stop=3)
        assert system.name == name
        assert systems.RULES[name] == system.rules and "\n" not in system.rules
    assert [systems.first_stake(systems.system(name, stop=3)) for name in NAMES] == [1, 1, 1, 1, None, 1, 1, 1, 5, 1, 1]
    assert systems.first_stake(systems.system("labouchere", line="2, 9, 1")) == 3
    assert systems.first_stake(systems.system("labouchere", line="7")) == 7


def test_an_unknown_name_is_refused_with_the_choices():
    with pytest.raises(
        ValueError, match=r"unknown system 'martingale': choose from ascendra, ascendra-quit, .*, 1-3-2-6$"
    ):
        systems.system("martingale")


def test_ascendras_systems_need_their_stop_count_and_the_others_ignore_it():
    for name in ("ascendra", "ascendra-quit"):
        with pytest.raises(ValueError, match=f"{name} needs a stop count"):
            systems.system(name)
        four = systems.system(name, stop=4)
        assert [four.ends(k) for k in range(6)] == [False] * 4 + [True] * 2
    assert systems.system("ascendra", stop=4).stops_at_goal is False
    assert systems.system("ascendra-quit", stop=4).stops_at_goal is True
    assert systems.system("flat", stop=4, line="3").rules == systems.RULES["flat"]


@pytest.mark.parametrize(
    "line, reason",
    [
        ("", "the line is empty"),
        ("  ", "the line is empty"),
        ((), "the line is empty"),
        ("1,,2", "an empty place"),
        ("1,2,", "an empty place"),
        ("1,x", "'x' in the line is not a number"),
        ("1,2.5", "2.5 in the line is not a positive whole number"),
        ("1e3", "1e3 in the line is not a positive whole number"),
        ("0,1", "0 in the line is not a positive whole number"),
        ("-3", "-3 in the line is not a positive whole number"),
        ((1, 0), "0 in the line is not a positive whole number"),
        ((True,), "True in the line is not a positive whole number"),
        ((1.0,), "1.0 in the line is not a positive whole number"),
        (",".join(["1"] * 21), "a line of 21 numbers: at most 20"),
    ],
)
def test_a_bad_line_is_refused_with_its_reason(line, reason):
    with pytest.raises(ValueError, match=reason):
        systems.system("labouchere", line=line)


def test_a_line_is_read_as_given():
    assert systems.system("labouchere").line == (1, 2, 3, 4)
    assert systems.system("labouchere", line=" 4, 5 ,6").line == (4, 5, 6)
    assert systems.system("labouchere", line=[2, 3]).line == (2, 3)
    assert systems.system("labouchere", line=",".join(["1"] * 20)).line == (1,) * 20


# -- the tables the walk takes -----------------------------------------------------------


def columns(t):
    return {key: getattr(t, key) for key in ("stake", "win", "loss", "zero", "ends", "offset", "rank", "followed")}


X = NO_STATE
F, T = False, True
TABLES = [
    # A stake of 8 passes the room of 5: the state is kept, not followed.
    (
        "loss-doubling",
        {},
        5,
        dict(
            stake=(1, 2, 4, 8),
            win=(0, 0, 0, X),
            loss=(1, 2, 3, X),
            zero=(1, 2, 3, X),
            ends=(F,) * 4,
            offset=(0.0, 1.0, 3.0, 7.0),
            rank=(0, 1, 2, 3),
            followed=(T, T, T, F),
        ),
    ),
    (
        "reverse-martingale",
        {},
        4,
        dict(
            stake=(1, 2, 4, 8),
            win=(1, 2, 3, X),
            loss=(0, 0, 0, X),
            zero=(0, 0, 0, X),
            ends=(F,) * 4,
            offset=(0.0, -1.0, -3.0, -7.0),
            rank=(0, 1, 2, 3),
            followed=(T, T, T, F),
        ),
    ),
    # The stop count ends the session at 2 wins, whatever the room.
    (
        "ascendra",
        {"stop": 2},
        100,
        dict(
            stake=(1, 2, 4),
            win=(1, 2, X),
            loss=(0, 0, X),
            zero=(0, 0, X),
            ends=(F, F, T),
            offset=(0.0, -1.0, -3.0),
            rank=(0, 1, 2),
            followed=(T, T, F),
        ),
    ),
    (
        "dalembert",
        {},
        3,
        dict(
            stake=(1, 2, 3, 4),
            win=(0, 0, 1, X),
            loss=(1, 2, 3, X),
            zero=(1, 2, 3, X),
            ends=(F,) * 4,
            offset=(1.0, 3.0, 6.0, 10.0),
            rank=(-1, -2, -3, -4),
            followed=(T, T, T, F),
        ),
    ),
    (
        "fibonacci",
        {},
        4,
        dict(
            stake=(1, 1, 2, 3, 5),
            win=(0, 0, 0, 1, X),
            loss=(1, 2, 3, 4, X),
            zero=(1, 2, 3, 4, X),
            ends=(F,) * 5,
            offset=(1.0, 2.0, 3.0, 5.0, 8.0),
            rank=(0, 1, 2, 3, 4),
            followed=(T, T, T, T, F),
        ),
    ),
    # Lines (1,2) (), (1,2,3) (2) (1,2,3,4) (2,2) (2,2,4): the empty line ends the session, a zero leaves
    # the line, and (1,2,3,4) with a sum 7 above the first's cannot afford its 5 within a room of 7.
    (
        "labouchere",
        {"line": (1, 2)},
        7,
        dict(
            stake=(3, 1, 4, 2, 5, 4, 6),
            win=(1, X, 3, 1, X, 1, X),
            loss=(2, X, 4, 5, X, 6, X),
            zero=(0, X, 2, 3, X, 5, X),
            ends=(F, T, F, F, F, F, F),
            offset=(0.0,) * 7,
            rank=(0,) * 7,
            followed=(T, F, T, T, F, T, F),
        ),
    ),
    # (stake, units needed): (1,1) (1,2) (1,3) (2,2) (1,4) (2,4); a deficit of 3 leaves no room for a stake.
    (
        "oscars-grind",
        {},
        3,
        dict(
            stake=(1, 1, 1, 2, 1, 2),
            win=(0, 0, 3, 0, X, X),
            loss=(1, 2, 4, 5, X, X),
            zero=(0, 1, 2, 3, X, X),
            ends=(F,) * 6,
            offset=(0.0, 1.0, 2.0, 1.0, 3.0, 3.0),
            rank=((1 << 32) + 1, (1 << 32) + 2, (1 << 32) + 3, (2 << 32) + 2, (1 << 32) + 4, (2 << 32) + 4),
            followed=(T, T, T, T, F, F),
        ),
    ),
    (
        "1-3-2-6",
        {},
        5,
        dict(
            stake=(1, 3, 2, 6),
            win=(1, 2, 3, X),
            loss=(0, 0, 0, X),
            zero=(0, 0, 0, X),
            ends=(F,) * 4,
            offset=(0.0, -2.0, 8.0, 6.0),
            rank=(2, 0, 0, 1),
            followed=(T, T, T, F),
        ),
    ),
    (
        "flat",
        {},
        1,
        dict(
            stake=(1,),
            win=(0,),
            loss=(0,),
            zero=(0,),
            ends=(F,),
            offset=(0.0,),
            rank=(0,),
            followed=(T,),
        ),
    ),
    (
        "bold",
        {},
        Fraction(1, 2),
        dict(
            stake=(BOLD,),
            win=(0,),
            loss=(0,),
            zero=(0,),
            ends=(F,),
            offset=(0.0,),
            rank=(0,),
            followed=(T,),
        ),
    ),
]


@pytest.mark.parametrize("name, parameters, room, want", TABLES, ids=[case[0] for case in TABLES])
def test_the_table_is_every_reachable_state_by_hand(name, parameters, room, want):
    t = table(systems.system(name, **parameters), Fraction(room), state_limit=100)
    assert columns(t) == want
    assert (t.name, t.books, t.bold) == (name, "module" if name.startswith("ascendra") else "lattice", name == "bold")


def test_a_table_limit_cuts_the_stake_and_not_the_drawdown():
    # A limit of one stake: (1,3) and (1,4) are still within the balances' room of 4 (deficits 2 and 3),
    # while (2,2) and (2,3) stake past the limit; (1,5) has no room left.
    t = table(systems.system("oscars-grind"), Fraction(4), state_limit=100, stake_limit=Fraction(1))
    assert (t.stake, t.win, t.loss, t.followed) == (
        (1, 1, 1, 2, 1, 2, 1),
        (0, 0, 3, X, 5, X, X),
        (1, 2, 4, X, 6, X, X),
        (T, T, T, F, T, F, F),
    )


def test_a_line_past_the_room_from_the_initial_balance_is_not_followed():
    # Labouchere's balance lies (first sum - sum) base stakes from the start: (1, 2, 3), 3 below it with a
    # stake of 4, passes a room of 3 from the start however much room the goal adds above it.
    t = table(systems.system("labouchere", line=(1, 2)), Fraction(7), state_limit=100, start_room=Fraction(3))
    assert (t.stake, t.win, t.loss, t.ends, t.followed) == ((3, 1, 4), (1, X, X), (2, X, X), (F, T, F), (T, F, F))


def test_the_module_books_are_ascendras_alone_and_the_tables_are_finite():
    for name in NAMES:
        system = systems.system(name, stop=12)
        assert (system.books == "module") == name.startswith("ascendra")
        t = table(system, Fraction(60), state_limit=100_000)
        assert 1 <= t.states < 2_000 and t.followed[0]
    assert systems.system("labouchere").balance_follows_state


# -- what a system's own count says of its walk -------------------------------------------


def betting_nodes(session):
    """The (balance, state) nodes at which the oracle's session bets."""
    seen, todo, betting = {session.start}, [session.start], []
    while todo:
        node = todo.pop()
        move = session.step(node)
        if move is None:
            continue
        betting.append(node)
        for _, following in move[1]:
            if following not in seen:
                seen.add(following)
                todo.append(following)
    return betting


COUNTED = [
    ("dalembert", {}),
    ("oscars-grind", {}),
    ("labouchere", {"line": (1, 2)}),
    ("labouchere", {"line": (1, 2, 3)}),
    ("labouchere", {}),
]
COUNTED_ON = {
    "simulator": ((1, 30, 6, 24), SIMULATOR),
    "small goal": ((1, 20, 1, 26), SIMULATOR),
    "limit": ((1, 40, 12, 30), Table(live=True, max_stake=4)),
    "double": ((2, 60, 9, 50), DOUBLE),
    "partage": ((0.5, 20, 3, 9.75), Table(live=True, la_partage=True)),
}


@pytest.mark.parametrize("setting", list(COUNTED_ON))
@pytest.mark.parametrize(
    "name, parameters", COUNTED, ids=[f"{n}-{len(p.get('line', (1, 2, 3, 4)))}" for n, p in COUNTED]
)
def test_a_systems_count_of_its_nodes_is_never_above_the_oracles(name, parameters, setting):
    from ascendra_tools.exact.walk import _Lattice

    amounts, rules = COUNTED_ON[setting]
    system = systems.system(name, **parameters)
    least = system.least_nodes(*_Lattice(amounts, walk_rules(rules)).in_base_stakes(system), 10**12)
    nodes = betting_nodes(Session(name, amounts, rules, **parameters))
    assert least <= len(nodes) and (least > 0 or setting == "limit")
    if system.balance_follows_state:  # one node a line: the table holds as many lines
        assert least <= len({state for _, state in nodes})


def test_the_other_systems_count_nothing():
    counted = {name for name, _ in COUNTED}
    for name in NAMES:
        if name not in counted:
            assert systems.system(name, stop=3).least_nodes(100, 10, None, 10**9) == 0


# -- the potentials --------------------------------------------------------------------


def moves(system, room):
    """Every (state, outcome, next state) of a bet the session can place,
    win or loss, between states that do not end it."""
    seen, todo = {system.first()}, [system.first()]
    while todo:
        state = todo.pop()
        if system.ends(state) or system.stake(state) + system.drawdown(state) > room:
            continue
        for outcome, nxt in (("win", system.after_win(state)), ("loss", system.after_loss(state))):
            if not system.ends(nxt):
                yield state, outcome, nxt
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)


def carried(system, room):
    """The bets the walk carries to a further pass: those whose potential
    (balance + offset) goes against the walk's direction, or stays with no
    higher rank."""
    back = set()
    for state, outcome, nxt in moves(system, room):
        gain = system.stake(state) if outcome == "win" else -system.stake(state)
        step = gain + system.offset(nxt) - system.offset(state)
        if system.descending:
            step = -step
        if step < 0 or (step == 0 and system.rank(nxt) <= system.rank(state)):
            back.add((state, outcome))
    return back


def capped_win(state):
    stake, needed = state
    return needed > stake and stake + 1 > needed - stake


CARRIED = {
    "ascendra": lambda state, outcome: False,
    "ascendra-quit": lambda state, outcome: False,
    "loss-doubling": lambda state, outcome: False,
    "reverse-martingale": lambda state, outcome: False,
    "dalembert": lambda state, outcome: False,
    "flat": lambda state, outcome: outcome == "win",
    "fibonacci": lambda state, outcome: outcome == "win" and state >= 1,
    "labouchere": lambda state, outcome: outcome == "win",
    "oscars-grind": lambda state, outcome: outcome == "win" and capped_win(state),
    "1-3-2-6": lambda state, outcome: (state, outcome) == (1, "win"),
}


@pytest.mark.parametrize("name", sorted(CARRIED))
def test_only_the_derived_bets_go_against_the_potential(name):
    # Acyclic systems settle in one pass; the others carry exactly what their docstrings say.
    system = systems.system(name, stop=12)
    every = {(state, outcome) for state, outcome, _ in moves(system, 80)}
    assert carried(system, 80) == {move for move in every if CARRIED[name](*move)}


# -- the oracle itself -------------------------------------------------------------------


def ruin(start, top, p=P):
    """P(reach `top` before 0 from `start`) in steps of one: gambler's ruin."""
    r = (1 - p) / p
    return (r**start - 1) / (r**top - 1)


@pytest.mark.parametrize("wheel", [SIMULATOR, DOUBLE])
@pytest.mark.parametrize("goal, room", [(5, 10), (12, 3), (1, 20)])
def test_the_oracle_is_gamblers_ruin_for_flat_betting(wheel, goal, room):
    p, q = wheel.p_win, wheel.p_lose
    n = goal + room
    reach = ruin(room, n, p)
    f = Session("flat", (1, 100, goal, room), wheel).figures()
    assert f.p_goal == reach and f.finals == {goal: reach, -room: 1 - reach}
    assert f.expected_bets == (room - n * reach) / (q - p)  # Wald: each bet loses q - p on average
    assert f.expected_profit == f.expected_bets * (p - q)


@pytest.mark.parametrize("amounts, limit", [((1, 50, 6, 20), None), ((1, 50, 9, 40), None), ((1, 50, 9, 40), 4)])
def test_the_oracle_is_loss_doublings_run_starts(amounts, limit):
    # Each run starts j stakes up and wins one stake unless all the a_j doublings it affords lose.
    _, _, goal, room = amounts
    reach, bets = Fraction(1), Fraction(0)
    for j in range(goal):
        a = max(
            k
            for k in range(room + j + 2)
            if 2**k - 1 <= room + j and (limit is None or k == 0 or 2 ** (k - 1) <= limit)
        )
        bets += reach * sum(Q**k for k in range(a))
        reach *= 1 - Q**a
    rules = SIMULATOR if limit is None else Table(live=True, max_stake=limit)
    f = Session("loss-doubling", amounts, rules).figures()
    assert (f.p_goal, f.expected_bets) == (reach, bets)


@pytest.mark.parametrize(
    "goal, room, value",
    [
        (3, 1, P**2),  # a quarter of the way: two wins
        (1, 3, P + Q * P),
        (2, 1, P**2 / (1 - P * Q)),  # a third: 1/3 -> 2/3 -> 1/3 ...
        (1, 2, P / (1 - P * Q)),
        (3, 2, P**2 * (1 + Q) / (1 - P**2 * Q**2)),  # 2/5 -> 4/5 -> 3/5 -> 1/5 -> 2/5
    ],
)
def test_the_oracle_is_bold_plays_value(goal, room, value):
    assert Session("bold", (1, 10, goal, room)).figures().p_goal == value
    assert Session("bold", (0.25, 10, goal / 4, room / 4)).figures().p_goal == value  # the lattice is scaled


PARTAGE_LIMIT = Table(live=True, zeros=2, la_partage=True, max_stake=6)
LIMIT = Table(live=True, zeros=2, max_stake=6)


@pytest.mark.parametrize(
    "name, amounts, rules",
    [
        ("ascendra", (1, 20, 4, 12), SIMULATOR),
        ("ascendra-quit", (0.3, 10, 2.1, 3.05), LIMIT),
        ("loss-doubling", (1, 20, 4, 12), SIMULATOR),
        ("loss-doubling", (1, 20, 4, 12), PARTAGE_LIMIT),  # a zero doubles too: the run's start only rises
        ("reverse-martingale", (1, 20, 4, 12), LIMIT),
        ("dalembert", (1, 20, 4, 12), SIMULATOR),
        ("dalembert", (1, 20, 4, 12), PARTAGE_LIMIT),
        ("bold", (1, 20, 3, 5), SIMULATOR),  # a lattice of 2^3: y -> 2y ends at 0
        ("labouchere", (1, 20, 4, 8), SIMULATOR),  # too little room for 2 -> 2 2 -> 2 2 4 -> 2
        ("labouchere", (1, 20, 4, 8), PARTAGE_LIMIT),
    ],
)
def test_the_oracles_two_methods_agree_where_both_apply(name, amounts, rules):
    session = Session(name, amounts, rules, stop=3, line=(1, 2))
    assert session.figures("enumerate") == session.figures("solve")
    for mark in ("peak", "low"):
        want = session.joint(mark, "enumerate")
        assert session.joint(mark, "solve") == want and session.joint(mark, "levels") == want
    laws, more = session.bets_law(200)
    assert more == 0 and laws == session.joint("bets", "enumerate")


@pytest.mark.parametrize(
    "name, amounts, parameters",
    [
        ("flat", (1, 20, 5, 10), {}),
        ("fibonacci", (1, 20, 5, 10), {}),
        ("oscars-grind", (1, 20, 5, 10), {}),
        ("1-3-2-6", (1, 20, 5, 10), {}),
        ("labouchere", (1, 50, 20, 25), {"line": (3,)}),  # 3 -> 3 3 -> 3 3 6 -> 3
        ("bold", (1, 20, 2, 1), {}),
    ],
)
def test_a_chain_that_comes_back_has_no_enumeration_and_is_solved(name, amounts, parameters):
    session = Session(name, amounts, **parameters)
    with pytest.raises(Cyclic):
        session.figures("enumerate")
    f = session.figures()
    assert sum(f.finals.values()) == 1 and f.expected_bets > 1
    assert f.expected_profit == f.expected_wagered * (2 * P - 1)  # every stake loses 1/37 on average
    for mark in ("peak", "low"):
        assert sum(session.joint(mark).values()) == 1
    with pytest.raises(Cyclic):
        session.joint("bets")
    laws, more = session.bets_law(40)
    assert sum(laws.values()) + more == 1 and 0 < more
    assert sum(n * p for (_, n), p in laws.items()) < f.expected_bets


def test_dalemberts_chain_has_no_cycle_however_long():
    # Every loss raises balance + j(j+1)/2 by one: a long session still ends in a bounded number of bets.
    session = Session("dalembert", (1, 50, 30, 40))
    assert session.figures("enumerate") == session.figures("solve")


@pytest.mark.parametrize("wheel", [Table(live=True, la_partage=True), Table(live=True, zeros=2, la_partage=True)])
def test_a_la_partage_zero_gives_back_pythons_rounded_half(wheel):
    # One bet of 0.05 or 0.15 each: round(0.025, 2) is 0.03, round(0.075, 2) is 0.07 (below the halves).
    p, q, z = wheel.p_win, wheel.p_lose, wheel.p_zero
    assert (z, q) == (
        (Fraction(1, 37), Q - Fraction(1, 37)) if wheel.zeros == 1 else (Fraction(1, 38), Fraction(19, 38))
    )
    one = Session("flat", (0.05, 1, 0.05, 0.05), wheel).figures()
    assert one.finals == {Fraction(-5, 100): q, Fraction(-2, 100): z, Fraction(5, 100): p}
    three = Session("flat", (0.15, 1, 0.15, 0.15), wheel).figures()
    assert three.finals == {Fraction(-15, 100): q, Fraction(-8, 100): z, Fraction(15, 100): p}


def test_the_oracle_plays_by_the_live_tables_rules():
    # The limit of 4 ends loss doubling before its stake of 8 (three losses: 1 + 2 + 4 lost).
    f = Session("loss-doubling", (1, 100, 1, 50), Table(live=True, max_stake=4)).figures()
    assert f.finals == {-7: Q**3, 1: 1 - Q**3}
    # The live setup rounds the amounts to cents: a goal of 0.994 is 0.99, three stakes of 0.33; as typed
    # it takes four.
    assert Session("flat", (0.33, 10, 0.994, 0.33), Table(live=True)).figures().p_goal == ruin(1, 4)
    assert Session("flat", (0.33, 10, 0.994, 0.33)).figures().p_goal == ruin(1, 5)
    # A stake above the limit places no bet at all.
    assert Session("flat", (5, 10, 5, 5), Table(live=True, max_stake=4)).figures().finals == {0: 1}


@pytest.mark.parametrize(
    "amounts, stop",
    [((1, 100, 10, 20), 3), ((0.1, 10, 0.5, 2), 4), ((0.3, 10, 2.1, 3.05), 3), ((5, 100, 10, 50), 3)],
)
def test_ascendras_module_books_are_the_simulators(amounts, stop):
    from exact_odds import session_odds  # the tests' own walk of the simulator

    odds = session_odds(*amounts, stop)
    f = Session("ascendra", amounts, stop=stop).figures()
    assert (f.p_goal, f.expected_profit, f.expected_bets) == (odds.success, odds.expected_profit, odds.expected_spins)


@pytest.mark.parametrize(
    "amounts, stop, rules",
    [
        ((1, 30, 7, 12), 3, Table(live=True, max_stake=2)),
        ((0.5, 20.004, 3, 9.999), 2, Table(live=True, zeros=2, la_partage=True)),
        ((0.05, 1, 0.2, 0.4), 2, Table(live=True, la_partage=True, max_stake=0.1)),
    ],
)
def test_ascendras_live_books_are_the_engines(amounts, stop, rules):
    from ascendra_tools.exact import Wheel
    from ascendra_tools.exact.live import live_odds

    odds = live_odds(*amounts, stop, max_stake=rules.max_stake, wheel=Wheel(rules.zeros, rules.la_partage))
    f = Session("ascendra", amounts, rules, stop=stop).figures()
    assert odds.percentage / 100 == pytest.approx(float(f.p_goal), rel=1e-9)
    for key in ("p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert getattr(odds, key) == pytest.approx(float(getattr(f, key)), rel=1e-9), key
    assert odds.sd_profit == pytest.approx(math.sqrt(f.variance_profit), rel=1e-9)


# -- the settings every system is priced on ------------------------------------------------

SETTINGS = {
    "defaults": ((5, 100, 10, 50), SIMULATOR),  # the README's: base unit 5, balance 100, goal 10, loss limit 50
    "simulator": ((1, 20, 5, 10), SIMULATOR),
    "double": ((0.5, 10, 2, 4.5), DOUBLE),
    "typed": ((0.3, 10, 2.1, 3.05), SIMULATOR),  # 0.3 is three tenths, 3.05 affords ten stakes
    "limit": ((1, 20, 5, 10), Table(live=True, max_stake=4)),
    "partage": ((1, 20, 4, 8), Table(live=True, la_partage=True)),
    "rounded": ((0.5, 20.004, 2, 4.999), Table(live=True, zeros=2, la_partage=True, max_stake=3)),
    "cents": ((0.05, 1, 0.15, 0.25), Table(live=True, la_partage=True)),  # half-backs rounded: 0.05 gives 0.03
}
LONG_LINE = {"labouchere": {"line": (1, 2, 1)}}  # within these rooms, the default line plays a bet or two


def parameters(name, rules):
    # Ascendra's own sessions play past the goal; with la partage and a stop count above 2 a zero can raise
    # a run's start without end, and the chain has no finite set of nodes.
    return {"stop": 2 if rules.la_partage else 3, **LONG_LINE.get(name, {})}


def cases():
    every = []
    for name in NAMES:
        for setting, (_, rules) in SETTINGS.items():
            if name == "bold" and rules.la_partage and setting != "cents":
                continue  # bold play's half-backs split the balances into every cent: a thousand-node solve
            every.append(pytest.param(name, setting, id=f"{name}-{setting}"))
    return every


@functools.cache
def oracle(name, setting):
    amounts, rules = SETTINGS[setting]
    return Session(name, amounts, rules, **parameters(name, rules))


@functools.cache
def figures(name, setting):
    return oracle(name, setting).figures()


# -- the compiled walk against the oracle ------------------------------------------------------


@pytest.fixture(scope="module")
def walk():
    return pytest.importorskip("ascendra_tools.exact.walk", reason="the compiled walk is not there yet")


def walk_rules(rules):
    """The walk's table rules for the oracle's."""
    from ascendra_tools.exact.rules import Rules

    return Rules(live=rules.live, zeros=rules.zeros, la_partage=rules.la_partage, max_stake=rules.max_stake)


def walked(walk, name, setting, **options):
    amounts, rules = SETTINGS[setting]
    system = systems.system(name, **parameters(name, rules))
    return walk.walk(system, amounts, walk_rules(rules), **options)


def final_table(result):
    """The walk's final table as {(profit, mark): probability}."""
    return {(final.profit, final.mark): final.probability for final in result.finals}


def assert_close(value, bound, exact, what):
    """Within 1e-9 of the exact figure, or None with a bound above it."""
    if value is None:
        assert bound >= abs(exact), what
    else:
        assert value == pytest.approx(float(exact), rel=1e-9, abs=1e-300), what


@pytest.mark.parametrize("name, setting", cases())
def test_the_walk_is_the_oracle(walk, name, setting):
    want = figures(name, setting)
    result = walked(walk, name, setting)
    for key in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert_close(getattr(result, key), result.bounds.get(key), getattr(want, key), key)
    assert_close(result.sd_profit, result.bounds.get("sd_profit"), math.sqrt(want.variance_profit), "sd_profit")
    got = {profit: p for (profit, _), p in final_table(result).items()}
    assert set(got) <= set(want.finals)
    for profit, p in got.items():
        assert p == pytest.approx(float(want.finals[profit]), rel=1e-9, abs=1e-300), profit
    missing = result.dropped + result.unresolved  # what the table leaves out, and only that
    assert math.fsum(got.values()) + missing == pytest.approx(1, abs=1e-12)
    assert all(profit in got for profit, p in want.finals.items() if p > missing)


BETS_CHECKED = 40  # bets of a cyclic chain's law compared one by one


@pytest.mark.parametrize("mark", ["bets", "peak", "low"])
@pytest.mark.parametrize("name, setting", [case for case in cases() if case.values[1] in ("typed", "rounded", "cents")])
def test_the_walks_laws_are_the_oracles(walk, name, setting, mark):
    session = oracle(name, setting)
    result = walked(walk, name, setting, mark=mark)
    got = final_table(result)
    if mark == "bets" and session.cyclic():  # no bound on the bets: the oracle's law up to a count
        want, _ = session.bets_law(BETS_CHECKED)
        got = {key: p for key, p in got.items() if key[1] <= BETS_CHECKED}
    else:
        want = session.joint(mark)
    for key, p in got.items():
        profit, value = key
        assert p == pytest.approx(float(want[(profit, Fraction(value) if mark != "bets" else value)]), rel=1e-9), key


FRACTIONS = ("p_goal", "p_profit", "expected_profit", "variance_profit", "expected_bets", "expected_wagered")


@pytest.mark.parametrize("name, setting", [case for case in cases() if case.values[1] in ("simulator", "partage")])
def test_the_walks_exact_mode_is_the_oracle(walk, name, setting):
    # A chain that comes back to a node may be refused in exact mode, never answered otherwise than exactly.
    session = oracle(name, setting)
    try:
        result = walked(walk, name, setting, exact=True)
    except walk.NotComputable as refusal:
        assert session.cyclic() and "come back" in str(refusal)
        return
    want = figures(name, setting)
    assert {key: result.exact[key] for key in FRACTIONS} == {
        "p_goal": want.p_goal,
        "p_profit": want.p_profit,
        "expected_profit": want.expected_profit,
        "variance_profit": want.variance_profit,
        "expected_bets": want.expected_bets,
        "expected_wagered": want.expected_wagered,
    }
    assert {profit: p for (profit, _), p in final_table(result).items()} == want.finals


# -- every system played on the virtual table ------------------------------------------------

# Sessions played for each case: a few thousand bets' worth, well under a second or two.
PLAYED = 1500
# The virtual table pays back exactly half a stake at a zero, which is the walk's half-back rounded to
# cents only where half a stake has no more than two places: "cents" (0.05 gives back 0.03) is left out.
PLAYED_CASES = [case for case in cases() if case.values[1] != "cents"]


@pytest.mark.parametrize("name, setting", PLAYED_CASES)
def test_played_sessions_agree_with_the_oracle(name, setting):
    amounts, rules = SETTINGS[setting]
    want = figures(name, setting)
    system = systems.system(name, **parameters(name, rules))
    virtual = LiveTable(max_stake=rules.max_stake, la_partage=rules.la_partage, zeros=rules.zeros)
    wheel = random.Random(f"{name} {setting}")
    played = [play_system(Rotavia, system, amounts, virtual, wheel, live=rules.live) for _ in range(PLAYED)]
    reached = sum(s.reached for s in played) / PLAYED
    profit = sum(float(s.profit) for s in played) / PLAYED
    bets = [s.bets for s in played]
    mean_bets = sum(bets) / PLAYED
    sd_bets = math.sqrt(sum((n - mean_bets) ** 2 for n in bets) / (PLAYED - 1))
    p_goal = float(want.p_goal)
    assert abs(reached - p_goal) <= 4 * math.sqrt(p_goal * (1 - p_goal) / PLAYED) + 1e-12
    assert abs(profit - float(want.expected_profit)) <= 4 * math.sqrt(float(want.variance_profit) / PLAYED) + 1e-12
    assert abs(mean_bets - float(want.expected_bets)) <= 4 * sd_bets / math.sqrt(PLAYED) + 1e-12


class Scripted:
    """A wheel that deals the given numbers, and nothing after them."""

    def __init__(self, numbers):
        self.numbers = list(numbers)

    def randint(self, low, high):
        return self.numbers.pop(0)


BLACK, RED, ZERO = 2, 1, 0


PLAIN = LiveTable(None, False, 1)  # no limit, no la partage, one zero
SCRIPTED = [
    # 4 lost (1 2 3 4), 5 won (2 3), 5 won: the line is empty.
    ("labouchere", {"line": (1, 2, 3)}, (1, 20, 100, 100), PLAIN, False, [BLACK, RED, RED], "26 14 5 16"),
    # Half of 1 back at the zero, the series as it was; two wins of 1 pass the goal of 1.
    ("oscars-grind", {}, (1, 20, 1, 10), LiveTable(None, True, 1), True, [ZERO, RED, RED], "21.5 3 1 19.5"),
    # 1 and 2 won, then 4 is above the table's limit of 2.
    ("reverse-martingale", {}, (1, 20, 50, 10), LiveTable(2, False, 2), True, [RED, RED], "23 3 2 20"),
    # The goal of 3 is reached after two wins, before the stop count.
    ("ascendra-quit", {"stop": 3}, (1, 20, 3, 10), PLAIN, False, [RED, RED], "23 3 2 20"),
    # A stake of 0.05 at a floor 0.04 away is never placed.
    ("flat", {}, (0.05, 1, 1, 0.04), PLAIN, False, [], "1 0 0 1"),
]


@pytest.mark.parametrize("name, parameters, amounts, virtual, live, spins, want", SCRIPTED)
def test_a_played_session_books_what_the_table_paid(name, parameters, amounts, virtual, live, spins, want):
    # want: the final balance, the amount wagered, the largest stake and the lowest balance.
    wheel = Scripted(spins)
    played = play_system(Rotavia, systems.system(name, **parameters), amounts, virtual, wheel, live=live)
    assert not wheel.numbers and played.bets == len(spins)
    got = (played.final_balance, played.wagered, played.peak_stake, played.lowest_balance)
    assert got == tuple(Decimal(x) for x in want.split())
    assert played.profit == played.final_balance - Decimal(str(amounts[1]))


@pytest.mark.parametrize(
    "amounts, stop, virtual",
    [
        ((1, 30, 7, 12), 4, LiveTable(max_stake=4, la_partage=True, zeros=1)),
        ((0.5, 20.004, 3, 9.999), 3, LiveTable(max_stake=500, la_partage=True, zeros=2)),
    ],
)
def test_played_ascendra_is_the_modules_own_live_session(amounts, stop, virtual):
    # Spin for spin on the same wheel: the player's rules are the module's, the limit and la partage too.
    from ascendra_tools.host import followed
    from ascendra_tools.host.session import load_modules

    modules = load_modules()
    module_wheel, player_wheel = random.Random(5), random.Random(5)
    system = systems.system("ascendra", stop=stop)
    with followed.live_host(modules):
        for _ in range(200):
            theirs = followed.live_session(modules, virtual, amounts, stop, module_wheel)
            ours = play_system(modules["Rotavia"], system, amounts, virtual, player_wheel, live=True)
            assert (ours.bets, ours.final_balance) == (theirs.spins, theirs.final_balance)
