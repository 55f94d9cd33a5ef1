"""`ascendra season`: the exact season against an independent convolution on
Fractions (the session's paths enumerated spin by spin, the season's stops
applied by hand), against seasons the module plays on the virtual table,
and the command's answers, files and refusals."""

import functools
import math
from fractions import Fraction

import pytest

from ascendra_tools.exact import distribution
from ascendra_tools.exact import season as exact_season
from ascendra_tools.exact.statistics import within

P_WIN = Fraction(18, 37)

# -- the oracle: a session's paths, spin by spin, and the season by hand ----------


def session_paths(base_unit, initial_balance, max_loss, stop):
    """(profit in cents, bets) -> probability, every spin sequence followed.
    Whole-cent amounts only: the books are then the same on every table."""
    cents = [round(Fraction(x) * 100) for x in (base_unit, initial_balance, max_loss)]
    first, start, loss = cents
    floor = start - loss
    law = {}

    @functools.cache
    def follow(balance, wins):
        stake = first * 2**wins
        if balance < floor + stake or wins >= stop:
            return {(balance - start, 0): Fraction(1)}
        out = {}
        for (profit, bets), p in follow(balance + stake, wins + 1).items():
            out[profit, bets + 1] = out.get((profit, bets + 1), 0) + p * P_WIN
        for (profit, bets), p in follow(balance - stake, 0).items():
            out[profit, bets + 1] = out.get((profit, bets + 1), 0) + p * (1 - P_WIN)
        return out

    law.update(follow(start, 0))
    return law


def oracle_season(law, sessions, bankroll, max_loss, goal, bets_budget=None):
    """The season's figures on Fractions: (total, bets) -> probability, the
    stops applied before every session (the goal after every one)."""
    bankroll_cents = None if bankroll is None else round(Fraction(bankroll) * 100)
    loss_cents = round(Fraction(max_loss) * 100)
    goal_cents = None if goal is None else round(Fraction(goal) * 100)
    alive = {(0, 0): Fraction(1)}
    finals, ruin, reached, out_of_time, played = {}, Fraction(0), Fraction(0), Fraction(0), []
    for j in range(sessions + 1):
        nxt = {}
        for (total, bets), p in alive.items():
            if goal_cents is not None and total >= goal_cents:
                reached += p
            elif j == sessions:
                pass
            elif bankroll_cents is not None and bankroll_cents + total < loss_cents:
                ruin += p
            elif bets_budget is not None and bets >= bets_budget:
                out_of_time += p
            else:
                nxt[total, bets] = p
                continue
            finals[total] = finals.get(total, 0) + p
        if j == sessions:
            break
        played.append(sum(nxt.values(), Fraction(0)))
        alive = {}
        for (total, bets), p in nxt.items():
            for (profit, n), q in law.items():
                key = (total + profit, bets + n)
                alive[key] = alive.get(key, 0) + p * q
    mean = sum(Fraction(t, 100) * p for t, p in finals.items())
    variance = sum((Fraction(t, 100) - mean) ** 2 * p for t, p in finals.items())
    ordered = sorted(finals.items())

    def quantile(q):
        c = Fraction(0)
        for total, p in ordered:
            c += p
            if c >= q:
                return Fraction(total, 100)

    bets_mean = sum(n * p for (_, n), p in law.items())
    return {
        "p_ahead": sum(p for t, p in finals.items() if t > 0),
        "p_ruin": ruin,
        "p_season_goal": reached,
        "p_time_budget": out_of_time,
        "expected_total": mean,
        "sd_total": math.sqrt(variance),
        "quantiles": {q: quantile(Fraction(q, 100)) for q in exact_season.QUANTILES},
        "expected_sessions": sum(played),
        "expected_bets": sum(played) * bets_mean,
    }


def assert_figures(figures, oracle):
    for name in ("p_ahead", "p_ruin", "p_season_goal", "p_time_budget", "expected_total", "sd_total"):
        figure, exact = getattr(figures, name), float(oracle[name])
        assert figure.low <= exact <= figure.high, name  # the bound always holds
        if figure.exact:
            assert figure.value == pytest.approx(exact, rel=1e-9, abs=0 if exact else 1e-300), name
    for name in ("expected_sessions", "expected_bets"):
        assert getattr(figures, name).value == pytest.approx(float(oracle[name]), rel=1e-9), name
    for level, (low, high) in figures.quantiles.items():
        assert low == high == float(oracle["quantiles"][level]), level


# amounts (base unit, initial balance, goal, loss limit), stop, sessions, bankroll, season goal
CASES = [
    ((5, 100, 10, 50), 3, 6, 120, 30),  # ruin and goal both live
    ((1, 20, 3, 10), 2, 9, 15, None),  # ruin only, a tight bankroll
    ((2.5, 50, 5, 20), 3, 5, None, 10),  # quarter amounts, the goal only
    ((0.25, 3, 1, 1.5), 2, 12, 2, 1),  # many sessions, both stops early
    ((0.1, 2, 0.3, 0.5), 2, 6, 0.8, 0.5),  # tenths: the table's books in cents, from the Fraction walk
]


@pytest.mark.parametrize("amounts, stop, sessions, bankroll, goal", CASES)
def test_season_matches_a_fraction_convolution(amounts, stop, sessions, bankroll, goal):
    base_unit, initial_balance, _, max_loss = amounts
    oracle = oracle_season(
        session_paths(base_unit, initial_balance, max_loss, stop), sessions, bankroll, max_loss, goal
    )
    law = exact_season.session_law(*amounts, stop)
    assert law.books == "cents"
    figures = exact_season.season(law, sessions, bankroll=bankroll, loss_limit=max_loss, goal=goal)
    assert_figures(figures, oracle)
    # Wald: the expected total is the expected sessions times one session's expected profit.
    assert figures.expected_total.value == pytest.approx(
        figures.expected_sessions.value * law.expected_profit(), rel=1e-9
    )


@pytest.mark.parametrize(
    "amounts, stop, sessions, bankroll, goal, budget",
    [((5, 100, 10, 50), 3, 8, 150, 40, 30), ((1, 20, 3, 10), 2, 10, None, None, 17)],
)
def test_a_time_budget_follows_each_sessions_length(amounts, stop, sessions, bankroll, goal, budget):
    base_unit, initial_balance, _, max_loss = amounts
    paths = session_paths(base_unit, initial_balance, max_loss, stop)
    law = exact_season.joint_session_law(*amounts, stop)
    # The joint walk's law is the enumerated one, and its profits are the engine's.
    assert {(k, n): pytest.approx(float(paths[k, n]), rel=1e-12) for k, n in zip(law.profits, law.bets)} == {
        key: float(p) for key, p in paths.items() if p
    }
    engine = distribution(*amounts, stop)
    assert law.expected_bets == pytest.approx(engine.expected_bets, rel=1e-12)
    oracle = oracle_season(paths, sessions, bankroll, max_loss, goal, budget)
    figures = exact_season.season(law, sessions, bankroll=bankroll, loss_limit=max_loss, goal=goal, bets_budget=budget)
    assert oracle["p_time_budget"] > 0
    assert_figures(figures, oracle)


def test_a_season_past_the_budget_is_refused_before_any_walk():
    law = exact_season.session_law(5, 100, 10, 50, 3)
    with pytest.raises(exact_season.SeasonTooLarge, match=r"needs about [\d,]+ states") as refused:
        exact_season.season(law, 400, bankroll=None, loss_limit=50, state_budget=1000)
    assert refused.value.args[1] > 1000


def test_a_figure_outside_the_contract_is_a_bound_holding_the_value():
    # A loose law error: every probability becomes a range, and each range holds the exact value.
    law = exact_season.session_law(5, 100, 10, 50, 3)
    loose = exact_season.SessionLaw(**{**law.__dict__, "error": 1e-7})
    figures = exact_season.season(loose, 6, bankroll=120, loss_limit=50, goal=30)
    oracle = oracle_season(session_paths(5, 100, 50, 3), 6, 120, 50, 30)
    assert not figures.p_ruin.exact
    assert_figures(figures, oracle)


# -- the command --------------------------------------------------------------------

JSON_KEYS = {
    "sessions",
    "p_ahead",
    "p_ruin",
    "p_season_goal",
    "expected_total",
    "sd_total",
    "quantiles",
    "expected_sessions",
    "expected_hours",
    "loss_per_hour",
    "bound",
}


def test_season_answer_and_its_check_on_the_virtual_table(tool):
    args = ["--sessions", 12, "--bankroll", 150, "--season-goal", 40, "--spin-seconds", 30, "--seed", 5]
    answer, _ = tool.json("season", *args, "--check", 300)
    assert JSON_KEYS <= set(answer)
    law = exact_season.session_law(5, 100, 10, 50, 3)
    figures = exact_season.season(law, 12, bankroll=150, loss_limit=50, goal=40)
    assert answer["p_ruin"] == figures.p_ruin.value
    assert answer["quantiles"] == {str(q): low for q, (low, _) in figures.quantiles.items()}
    assert answer["expected_hours"] == pytest.approx(figures.expected_bets.value * 30 / 3600, rel=1e-12)
    assert answer["loss_per_hour"] == pytest.approx(-answer["expected_total"] / answer["expected_hours"])
    check = answer["check"]
    assert check["seasons"] == 300 and check["within"] is True, check
    # The same seasons by hand: each observed share lies within 4 standard errors of the exact figure.
    for name in ("p_ahead", "p_ruin", "p_season_goal"):
        p = answer[name]
        assert within(check["observed"][name], p, math.sqrt(p * (1 - p) / 300)), name


def test_season_with_hours_and_files(tool, tmp_path):
    png, csv_path = tmp_path / "fan.png", tmp_path / "season.csv"
    args = ["--sessions", 10, "--bankroll", 200, "--hours", 1, "--spin-seconds", 40, "--check", 40, "--seed", 2]
    done = tool("season", *args, "--png", png, "--csv", csv_path)
    assert done.returncode == 0, done.stderr
    assert "P(time budget spent)" in done.stdout and "all within 4 standard errors" in done.stdout
    from matplotlib import image

    assert image.imread(png).shape == (500, 800, 4)
    rows = csv_path.read_text().splitlines()
    assert rows[0].startswith("session,p_played,p_ruin") and len(rows) == 1 + 11


def test_a_season_too_large_says_so_and_the_check_still_runs(tool, monkeypatch):
    monkeypatch.setattr(exact_season, "DEFAULT_STATE_BUDGET", 50)
    done = tool("season", "--sessions", 40, "--bankroll", 1000, "--check", 5, "--seed", 1)
    assert done.returncode == 0, done.stderr
    assert "exact figures: not computed, needs about" in done.stdout
    assert "estimates only" in done.stdout
    answer, _ = tool.json("season", "--sessions", 40, "--check", 0)
    assert answer["p_ahead"] is None and answer["season_not_computed"].startswith("needs about")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--sessions", 0], "--sessions: must be at least 1"),
        (["--bankroll", -1], "the bankroll cannot be negative"),
        (["--bankroll", 49.99], "below one loss limit"),
        (["--season-goal", 0], "the season goal must be more than 0"),
        (["--hours", 2], "--hours needs --spin-seconds above 0"),
    ],
)
def test_bad_season_input_is_a_one_line_usage_error(tool, args, message):
    done = tool("season", *args)
    assert done.returncode == 2
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1
