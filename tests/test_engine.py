"""The compiled state walk and the figures built on it: hand-worked sessions,
every spin sequence enumerated with Fractions, the house edge, closed forms
and the walk's refusals."""

import math
from fractions import Fraction

import _ascendra_engine as _engine
import pytest
from exact_odds import session_odds

from ascendra_tools.exact import (
    NotComputable,
    StateBudgetExceeded,
    Wheel,
    distribution,
    exact_fractions,
    live_odds,
    sweep_cells,
)
from ascendra_tools.exact.rules import goal_reason, table_reason

W = Fraction(18, 37)
L = 1 - W


def enumerate_sessions(
    base_unit, initial, goal, max_loss, stop, *, live=False, p_win=W, p_zero=Fraction(0), max_stake=None, depth=None
):
    """Every spin sequence of one session, spin by spin through the booking
    rules, with sequences that meet in the same state merged after each spin:
    the ends as (final balance, wins in a row, stake, probability), the
    expected bets and amount wagered, and the probability of the sequences
    still going after `depth` spins."""
    if live:
        initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
    p_lose = 1 - p_win - p_zero
    base = round(base_unit, 2)
    ends, bets, wagered = {}, Fraction(0), Fraction(0)
    frontier = {(initial, 0, base): Fraction(1)}
    spins = 0
    while frontier:
        if depth is not None and spins >= depth:
            break
        following = {}
        for (balance, wins, bet), p in frontier.items():
            if not (
                balance >= (initial - max_loss) + bet
                and wins < stop
                and (not live or max_stake is None or bet <= max_stake)
            ):
                ends[balance, wins, bet] = ends.get((balance, wins, bet), 0) + p
                continue
            bets += p
            wagered += p * Fraction(bet)
            booked = round(balance - bet, 2) if live else balance - bet
            children = [
                ((round(booked + 2 * bet, 2), wins + 1, round(2 * bet, 2)), p * p_win),
                ((booked, 0, base), p * p_lose),
            ]
            if p_zero:
                children.append(((booked + round(bet / 2, 2), 0, base), p * p_zero))
            for state, q in children:
                following[state] = following.get(state, 0) + q
        frontier = following
        spins += 1
    cut = sum(frontier.values(), Fraction(0))
    return [(*state, p) for state, p in ends.items()], bets, wagered, cut


def figures_of(ended, initial, goal, stop, max_loss):
    ends, bets, wagered, _ = ended
    initial_value = Fraction(initial)

    def total(test):
        return sum((p for b, k, s, p in ends if test(b, k, s)), Fraction(0))

    mean = sum((p * (Fraction(b) - initial_value) for b, _, _, p in ends), Fraction(0))
    finals = {}
    for b, _, _, p in ends:
        finals[Fraction(b)] = finals.get(Fraction(b), 0) + p
    return dict(
        p_success=total(lambda b, k, s: b >= initial + goal),
        p_profit=total(lambda b, k, s: b > initial),
        p_stop=total(lambda b, k, s: k >= stop),
        won=total(lambda b, k, s: k >= stop),
        lost=total(lambda b, k, s: k < stop and b - s < initial - max_loss and b != initial),
        tied=total(lambda b, k, s: k < stop and b == initial),
        expected_profit=mean,
        variance=sum((p * (Fraction(b) - initial_value - mean) ** 2 for b, _, _, p in ends), Fraction(0)),
        bets=bets,
        wagered=wagered,
        finals=dict(sorted(finals.items())),
    )


SIMULATOR_CASES = [
    (1, 100, 0, 10, 3),
    (5, 100, 10, 50, 3),
    (2, 50, 20, 30, 6),
    (1, 20, 3, 20, 2),
    (0.125, 10.0, 0.5, 1.0, 3),  # stake 0.12 (a tie to even), balances rounded after every win
    (0.37, 10.456, 1, 2.5, 4),  # a balance off the cents, rounded at the first win
    (1, 100, 0, 0.5, 3),  # the loss limit below the stake: no bet
    (1, 100, 1, 50, 0),  # stop 0: no bet
]


@pytest.mark.parametrize("case", SIMULATOR_CASES)
def test_simulator_figures_match_every_spin_sequence(case):
    base, initial, goal, max_loss, stop = case
    want = figures_of(enumerate_sessions(*case), initial, goal, stop, max_loss)
    # The exact Fractions odds gives (the one walk's exact mode), the stop count read off the final balance.
    exact = {name: Fraction(value) for name, value in exact_fractions(*case).items()}
    assert exact == {
        "percentage": 100 * want["p_success"],
        "p_profit": want["p_profit"],
        "p_stop_reached": want["p_stop"],
        "p_loss_floor": 1 - want["p_stop"],
        "expected_profit": want["expected_profit"],
        "variance_profit": want["variance"],
        "expected_bets": want["bets"],
        "expected_wagered": want["wagered"],
    }

    d = distribution(*case)

    def close(got, exact_value):
        return got == pytest.approx(float(exact_value), rel=1e-12, abs=1e-13)

    assert close(d.p_success, want["p_success"]) and close(d.percentage, 100 * want["p_success"])
    assert close(d.p_profit, want["p_profit"]) and close(d.p_stop_reached, want["p_stop"])
    assert close(d.p_loss_floor, 1 - want["p_stop"])
    assert close(d.expected_profit, want["expected_profit"]) and close(d.sd_profit**2, want["variance"])
    assert close(d.expected_bets, want["bets"]) and close(d.expected_wagered, want["wagered"])
    assert d.balances == tuple(float(b) for b in want["finals"])
    assert all(close(p, q) for p, q in zip(d.probabilities, want["finals"].values()))
    assert d.error_bound < 1e-12


def test_hand_worked_two_win_session():
    # Loss floor 99 and stop 2: a first loss ends at 99; a win affords the
    # stake of 2 exactly (101 >= 99 + 2), and then 103 or 99.
    d = distribution(1, 100, 3, 1, 2)
    exact = exact_fractions(1, 100, 3, 1, 2)
    w = float(W)
    assert d.balances == (99.0, 103.0)
    assert d.probabilities == pytest.approx((1 - w * w, w * w))
    assert d.expected_bets == pytest.approx(1 + w) and d.expected_wagered == pytest.approx(1 + 2 * w)
    assert d.expected_profit == pytest.approx(4 * w * w - 1)
    assert d.quantiles == {5: 99.0, 50: 99.0, 95: 103.0}
    assert Fraction(exact["percentage"]) == 100 * W * W and Fraction(exact["p_stop_reached"]) == W * W
    assert Fraction(exact["expected_profit"]) == 4 * W * W - 1
    assert d.house_edge == pytest.approx(-1 / 37)


@pytest.mark.parametrize(
    "wheel, edge",
    [(Wheel(), Fraction(-1, 37)), (Wheel(zeros=2), Fraction(-1, 19)), (Wheel(la_partage=True), Fraction(-1, 74))],
)
@pytest.mark.parametrize("case", [(1, 100, 10, 50, 4), (5, 1000, 35, 400, 6), (2, 1_000, 100, 500, 12)])
def test_house_edge_is_paid_on_every_unit_wagered(case, wheel, edge):
    assert wheel.house_edge == -edge
    if not wheel.la_partage:
        d = distribution(*case, wheel=wheel)
        assert d.house_edge == pytest.approx(float(edge), rel=1e-9)
    # Whole stakes: every half stake is exact, so live booking rounds nothing either.
    live = live_odds(*case, wheel=wheel, max_stake=10**6)
    assert live.expected_profit / live.expected_wagered == pytest.approx(float(edge), rel=1e-9)


@pytest.mark.parametrize("base, max_loss, stop", [(1, 10, 3), (2, 11, 4), (5, 1000, 12), (1, 10**5, 12)])
def test_stop_reached_matches_the_closed_form_for_int_amounts(base, max_loss, stop):
    # Every run from a base stake that the balance affords can run to the end.
    d = distribution(base, 10**6, 0, max_loss, stop)
    n = max_loss // base
    assert d.p_stop_reached == pytest.approx(1 - (1 - (18 / 37) ** stop) ** n, rel=1e-9)


@pytest.mark.parametrize(
    "case",
    [
        (1, 10, 1, 1, 1),
        (1, 100, 1, 3, 1),
        (1, 10, 3, 1, 2),
        (0.125, 1.0, 0.1, 0.12, 1),
        (0.37, 1000.0, 50, 30.0, 5),
        (1, 100, 7, 50, 3),
    ],
)
def test_agrees_with_the_fraction_engine(case):
    want = session_odds(*case)
    d = distribution(*case)
    assert d.p_success == pytest.approx(float(want.success), abs=1e-14)
    assert d.expected_profit == pytest.approx(float(want.expected_profit), rel=1e-12, abs=1e-13)
    assert d.expected_bets == pytest.approx(float(want.expected_spins), rel=1e-12)


LIVE_CASES = [
    # (amounts, stop, max stake, wheel)
    ((1, 100, 0, 10, 5), 8, Wheel()),  # 16 > 8: the table limit ends every fourth win
    ((1, 10, 3, 3, 3), None, Wheel(zeros=2)),
    ((1, 100, 10, 10, 10), 16, Wheel()),
    ((0.125, 100.456, 1, 3.333, 4), 1, Wheel()),  # amounts rounded to cents at the start
    ((1, 100, 0, 110, 3), 128, Wheel()),
]


@pytest.mark.parametrize("amounts, max_stake, wheel", LIVE_CASES)
def test_live_outcome_words_match_every_spin_sequence(amounts, max_stake, wheel):
    base, initial, goal, max_loss, stop = amounts
    ended = enumerate_sessions(*amounts, live=True, p_win=wheel.p_win, max_stake=max_stake)
    want = figures_of(ended, round(initial, 2), round(goal, 2), stop, round(max_loss, 2))
    odds = live_odds(*amounts, max_stake=max_stake, wheel=wheel)
    limit = 1 - want["won"] - want["lost"] - want["tied"]
    for word, p in (("Won", want["won"]), ("Lost", want["lost"]), ("Tied", want["tied"]), ("Table Limit", limit)):
        assert odds.outcomes[word] == pytest.approx(float(p), abs=1e-14), word
    assert odds.percentage == pytest.approx(float(100 * want["p_success"]), abs=1e-12)
    assert odds.expected_profit == pytest.approx(float(want["expected_profit"]), rel=1e-12, abs=1e-13)
    assert odds.expected_wagered == pytest.approx(float(want["wagered"]), rel=1e-12)
    assert odds.simulator_percentage == pytest.approx(distribution(*amounts).percentage)


def test_la_partage_cycles_are_solved_within_their_bound():
    # A zero on the second stake returns the run to its start: the chain cycles,
    # and its spin sequences never all end. The enumeration cut at 60 spins
    # brackets every probability within the mass it cut off.
    amounts, wheel = (1, 10, 2, 4, 3), Wheel(la_partage=True)
    ended = enumerate_sessions(*amounts, live=True, p_win=wheel.p_win, p_zero=wheel.p_zero_back, depth=60)
    cut = ended[3]
    want = figures_of(ended, 10, 2, 3, 4)
    odds = live_odds(*amounts, wheel=wheel)
    assert odds.sweeps > 1 and odds.error_bound < 1e-11
    assert 0 < cut < 1e-15
    for got, lower in (
        (odds.outcomes["Won"], want["won"]),
        (odds.outcomes["Lost"], want["lost"]),
        (odds.outcomes["Tied"], want["tied"]),
        (odds.percentage / 100, want["p_success"]),
    ):
        assert abs(got - float(lower)) <= odds.error_bound + float(cut)
    assert odds.expected_wagered == pytest.approx(float(want["wagered"]), rel=1e-11)


def test_the_budget_refuses_before_it_fills_the_memory():
    # La partage halves at a bankroll of 10^9 units: even the largest threshold
    # leaves about 2 ln(1e25) / p^12 = 6.6e5 run starts below the start (and
    # a few per cent more that zeros climb to above it), over 100 MiB.
    la_partage = Wheel(la_partage=True)
    with pytest.raises(StateBudgetExceeded, match=r"needs about \d+ states") as caught:
        live_odds(1, 10**9, 10, 10**9, 12, wheel=la_partage, byte_budget=100 << 20)
    _, states, needed_bytes = caught.value.args
    q = (18 / 37) ** 12
    assert states == pytest.approx(13 * 2 * math.log(1e25) / -math.log1p(-q), rel=0.03) and needed_bytes > 100 << 20
    # The closed forms need no walk: a bankroll of 10^9 units in a small budget,
    # its floor far below what a double holds.
    d = distribution(1, 10**9, 10, 10**9, 12, byte_budget=100 << 20)
    assert d.p_loss_floor is None and d.bounds["p_loss_floor"] == 1e-300
    assert d.p_stop_reached == 1.0
    assert distribution(1, 10**4, 10, 10**4, 12, byte_budget=8 << 20).states == 13 * 10**4 + 1


def test_stakes_that_never_end_a_session_by_the_balance():
    # Stake round(0.001, 2) = 0.0: only the stop count ends a session, and
    # every lost run comes back to the start: a geometric number of visits,
    # solved exactly however unlikely a full run is.
    for stop in (2, 30):
        d = distribution(0.001, 100, 0, 10, stop)
        assert d.p_stop_reached == 1 and d.balances == (100,) and d.sweeps == 1
        assert d.expected_bets == pytest.approx(float((1 - W**stop) / (L * W**stop)), rel=1e-9)
    with pytest.raises(NotComputable, match="negative stake"):
        distribution(-1, 100, 0, 10, 3)
    with pytest.raises(NotComputable, match="range"):
        distribution(1, 2**60, 0, 10, 3)
    with pytest.raises(TypeError, match=r"initial_balance must be an int or a float below 2\*\*46"):
        distribution(1, 2.0**50, 0, 10, 3)
    with pytest.raises(TypeError, match="base_unit"):
        distribution("1", 100, 0, 10, 3)


def test_progress_is_reported_and_its_errors_stop_the_walk():
    calls = []

    def progress(done, expected):
        calls.append((done, expected))
        if len(calls) == 2:
            raise KeyboardInterrupt

    # La partage on whole units: the walk meets two run starts per unit.
    with pytest.raises(KeyboardInterrupt):
        _engine.walk(1, 10**5, 0, 10**5, 12, True, 18 / 37, 1 / 37, None, 1 << 30, 1e-9, 10**8, progress, 0.0)
    # Two run starts per unit down to the floor, and those la partage climbs reach above the start.
    assert calls[0][1] > 2 * 10**5 and 0 < calls[0][0] < calls[1][0]


@pytest.mark.parametrize(
    "base, goal, stop, max_stake, playable, reaches",
    [
        (1, 7, 3, 4, True, True),
        (1, 8, 3, 4, True, False),  # it plays; a full run brings 7 < 8
        (1, 7, 3, 3.99, False, True),
        (0.125, 0.84, 3, None, True, True),
        (60, 0, 3, None, False, True),  # the first stake is more than the loss limit 50: no bet
    ],
)
def test_sweep_cells_mark_what_cannot_play(base, goal, stop, max_stake, playable, reaches):
    assert (table_reason(base, stop, max_stake, 50) is None, goal_reason(base, goal, stop) is None) == (
        playable,
        reaches,
    )
    (cell,) = sweep_cells([base], [stop], 100, goal, 50, max_stake=max_stake)
    assert (cell.playable, cell.reaches_goal, cell.exact) == (playable, reaches, True)
    assert cell.percentage == pytest.approx(distribution(base, 100, goal, 50, stop).percentage)


def test_sweep_cells_fall_back_to_the_estimate():
    (cell,) = sweep_cells(
        [1],
        [12],
        10**9,
        10,
        10**9,
        live=True,
        wheel=Wheel(la_partage=True),
        byte_budget=1 << 20,
        estimate=lambda b, k: (1.0, 2.0, 3.0),
    )
    assert (cell.exact, cell.percentage, cell.p_profit, cell.expected_profit) == (False, 1.0, 2.0, 3.0)
    assert "needs about" in cell.reason


def test_the_walk_leaks_no_references():
    from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

    base, initial, max_loss, max_stake = fresh(0.37, 100.0, 30.0, 50.0)
    p_win, p_zero, budget, tolerance, work, interval = fresh(18 / 37, 1 / 37, 1 << 24, 1e-13, 10**7, 0.0)

    def progress(done, expected):
        return None

    settled, wrong = fresh(0.0, 0.5)  # a P(success) that arithmetic settles, and one that is no such thing
    amounts = (base, initial, 5, max_loss, 4)
    assert_no_leaks(
        lambda: _engine.walk(
            *amounts, True, p_win, p_zero, max_stake, budget, tolerance, work, progress, interval, p_success=settled
        ),
        settled,
        base,
        initial,
        max_loss,
        max_stake,
        p_win,
        p_zero,
        budget,
        tolerance,
        work,
        interval,
        progress,
        repeat=20,
    )
    huge, small_budget = fresh(10**9, 1 << 20)
    assert_raises_without_leaks(
        lambda: _engine.walk(
            1, huge, 0, huge, 12, False, p_win, 0.0, None, small_budget, tolerance, work, None, interval
        ),
        StateBudgetExceeded,
        huge,
        small_budget,
        p_win,
        tolerance,
        work,
        interval,
        repeat=50,
    )
    assert_raises_without_leaks(
        lambda: _engine.walk(
            1, 10, 1, 5, 2, False, p_win, 0.0, None, budget, tolerance, work, None, interval, True, wrong
        ),
        ValueError,
        wrong,
        repeat=50,
    )
    floats, limit = fresh(100.0, 1000)
    assert_raises_without_leaks(
        lambda: _engine.walk(
            0.01,
            floats,
            5,
            20,
            12,
            False,
            p_win,
            0.0,
            None,
            budget,
            tolerance,
            work,
            None,
            interval,
            False,
            None,
            limit,
        ),
        _engine.StateLimitExceeded,
        floats,
        limit,
        repeat=50,
    )
    negative, balance = fresh(-1000, 100000)
    assert_raises_without_leaks(
        lambda: _engine.walk(
            negative, balance, 0, 10000, 3, False, p_win, 0.0, None, small_budget, tolerance, work, None, interval
        ),
        NotComputable,
        negative,
        balance,
        small_budget,
        p_win,
        repeat=50,
    )


def test_objectives_rank_the_same_candidates():
    from ascendra_tools.exact import best_cells, rank_base_units

    # A goal of 10 with stop 3: a unit of 1 cannot reach it (7 at most) and the
    # percentage favours the largest unit; P(profit) is the same for all three
    # (a profit needs the stop count within the first 7 runs, which every unit
    # affords), so the first is picked; the expected loss grows with the unit.
    ranking = rank_base_units([1, 2, 5, -1], 100, 10, 50, 3)
    assert ranking.refused.keys() == {-1} and "negative stake" in ranking.refused[-1]
    assert ranking.figures[1].percentage == 0
    assert ranking.figures[1].p_profit == pytest.approx(1 - (1 - (18 / 37) ** 3) ** 7)
    assert (ranking.by_percentage, ranking.by_p_profit, ranking.by_expected_loss) == (5, 1, 1)
    assert ranking.picks_differ

    cells = sweep_cells([1, 2, 5], [3, 4], 100, 10, 50, max_stake=16)
    best = best_cells(cells)
    playable = [c for c in cells if c.playable]
    assert best["percentage"] == max(playable, key=lambda c: c.percentage)
    assert best["expected_profit"] == max(playable, key=lambda c: c.expected_profit)
    assert all(c.playable for c in best.values())
