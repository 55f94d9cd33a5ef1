"""One session's length, largest stake and lowest balance (`exact.length`,
`odds`), each law from its own walk of the one exact walk: against the
tests' own oracles (every spin solved on Fractions, tests/system_oracle.py;
the simulator's expected bets, tests/exact_odds.py; closed forms), against
today's figures where those were right, and the faults of the walks they
replace: tails below 1e-300, tails of one pass added to another's law,
bounds far above their value, refusals for no reason or after seconds."""

import math
from fractions import Fraction

import pytest
from analysis_cli import PICTURE_SHAPE, amount_args, picture_shape, read_rows
from exact_odds import session_odds
from system_oracle import Cyclic, Session, Table

from ascendra_tools.exact import length, walk
from ascendra_tools.exact.length import session_length
from ascendra_tools.exact.rules import SIMULATOR, Rules

QUANTILES = (5, 50, 95)


def oracle_table(rules: Rules) -> Table:
    return Table(live=rules.live, zeros=rules.zeros, la_partage=rules.la_partage, max_stake=rules.max_stake)


def oracle_law(amounts, stop, rules, mark, spins=400):
    """The mark's law by the oracle, {value: probability}, increasing, and
    the probability it leaves out (the bets of a chain with cycles, past `spins`)."""
    session = Session("ascendra", amounts, oracle_table(rules), stop=stop)
    try:
        joint, rest = session.joint(mark), Fraction(0)
    except Cyclic:
        joint, rest = session.bets_law(spins)
    law: dict = {}
    for (_, value), p in joint.items():
        law[value] = law.get(value, 0) + p
    return dict(sorted(law.items())), rest


def quantile(law, level):
    running = Fraction(0)
    for value, p in law.items():
        running += p
        if running >= Fraction(level, 100):
            return value
    return None


def assert_spread_is(spread, law):
    mean = sum((Fraction(v) * p for v, p in law.items()), Fraction(0))
    variance = sum((p * (Fraction(v) - mean) ** 2 for v, p in law.items()), Fraction(0))
    assert spread.bounds == {}
    assert spread.mean == pytest.approx(float(mean), rel=1e-9, abs=1e-300)
    assert spread.sd == pytest.approx(math.sqrt(variance), rel=1e-9, abs=1e-12)
    assert {q: spread.quantiles[q] for q in QUANTILES} == {q: float(quantile(law, q)) for q in QUANTILES}


def limited(max_stake, **more):
    return Rules(live=True, max_stake=max_stake, **more)


CASES = {
    "whole": ((5, 100, 10, 50), 3, SIMULATOR),
    "small whole": ((1, 10, 5, 7), 3, SIMULATOR),
    "float base": ((0.1, 1.3, 0.5, 0.7), 2, SIMULATOR),
    "floats off the cents": ((0.37, 10.456, 1, 2.5), 4, SIMULATOR),
    "no bet": ((20, 100, 10, 15), 3, SIMULATOR),
    # Live: the table limit cuts runs short; a double zero; la partage lifts a run's start (cycles).
    "live limit": ((2, 20, 6, 9), 4, limited(8)),
    "live double zero": ((1, 10, 4, 6), 3, limited(100, zeros=2)),
    "live la partage": ((1, 5, 3, 3), 2, limited(4, la_partage=True)),
    "live la partage cents": ((0.5, 4.3, 1, 2.2), 3, limited(1, la_partage=True)),
}


@pytest.mark.parametrize("amounts, stop, rules", CASES.values(), ids=CASES.keys())
def test_laws_match_the_oracle(amounts, stop, rules):
    got = session_length(amounts, stop, rules)
    for mark, spread, law in (
        ("peak", got.peak_stake, got.peak_law),
        ("low", got.lowest_balance, got.lowest_law),
    ):
        want, _ = oracle_law(amounts, stop, rules, mark)
        assert [v for v, _ in law] == [float(v) for v in want]
        assert_spread_is(spread, want)
    bets, rest = oracle_law(amounts, stop, rules, "bets")
    assert rest < Fraction(1, 10**40)  # the chains that come back up still end, as fast as their spins go
    listed, open_mass = dict(got.bets_law), got.walks["bets"].open_mass
    for n, p in bets.items():  # the walk follows the tail as far as a figure needs, the rest is open
        assert listed[n] == pytest.approx(float(p), rel=1e-12) if n in listed else float(p) <= open_mass
    mean = sum((n * p for n, p in bets.items()), Fraction(0))
    assert got.bets.mean == pytest.approx(float(mean), rel=1e-9)
    assert {q: got.bets.quantiles[q] for q in QUANTILES} == {q: quantile(bets, q) for q in QUANTILES}
    for n in sorted({0, 3, min(max(bets), 60) - 1, min(max(bets), 60), 60}):
        value, bound = session_length(amounts, stop, rules, max_bets=n).p_more_than(n)
        exact = float(sum((p for k, p in bets.items() if k > n), Fraction(0)) + rest)
        assert bound >= exact
        if exact > 1e-300:  # a value, or a bound at most 10 times it
            assert value == pytest.approx(exact, rel=1e-9, abs=0) if value is not None else bound <= 10 * exact


def test_a_chain_that_climbs_without_end_has_its_bets_law_spin_by_spin():
    # La partage's half-back of a third stake lifts the run's start by 0.5: no top, ever fainter.
    amounts, stop, rules = (0.5, 4.3, 1, 2.2), 3, limited(10, la_partage=True)
    got = session_length(amounts, stop, rules, max_bets=30)
    law, rest = Session("ascendra", amounts, oracle_table(rules), stop=stop).bets_law(400)
    by_count: dict = {}
    for (_, n), p in law.items():
        by_count[n] = by_count.get(n, 0) + p
    assert 0 < rest < Fraction(1, 10**20)
    listed, open_mass = dict(got.bets_law), got.walks["bets"].open_mass
    for n, p in by_count.items():  # the walk follows the tail as far as a figure needs, the rest is open
        assert listed[n] == pytest.approx(float(p), rel=1e-12) if n in listed else float(p) <= open_mass
    mean = sum((n * p for n, p in by_count.items()), Fraction(0))
    assert got.bets.mean == pytest.approx(float(mean), rel=1e-9)
    more = float(sum((p for n, p in by_count.items() if n > 30), Fraction(0)) + rest)
    assert got.p_more_than(30)[0] == pytest.approx(more, rel=1e-9, abs=0)
    assert got.lowest_balance.bounds == {} and got.lowest_balance.quantiles[5] >= 4.3 - 2.2


# The laws as the walks this one replaced (exact/length.py's chain of runs and its passes) gave them,
# where those were right: (mean, sd, 5/50/95% quantiles) of the bets, the largest stake, the lowest balance.
BEFORE = [
    ((5, 100, 10, 50), 3, SIMULATOR, {
        "bets": (10.561931472113077, 5.137675972864905, (3, 11, 18)),
        "peak": (19.321997446714576, 2.5329755152184563, (10, 20, 20)),
        "low": (72.88152730133127, 18.80162469316182, (50, 75, 100)),
    }),
    ((1, 100, 10, 50), 3, SIMULATOR, {
        "bets": (14.933189172843312, 12.681233644782134, (3, 11, 41)),
        "peak": (3.999997266795596, 0.0023380336498914963, (4, 4, 4)),
        "low": (92.33160555989124, 8.064526788499354, (76, 95, 100)),
    }),
    ((0.25, 100.5, 5, 40.25), 4, SIMULATOR, {
        "bets": (32.816394022266614, 29.87168950359591, (4, 24, 93)),
        "peak": (1.9999999972004, 5.291121754261844e-05, (2.0, 2.0, 2.0)),
        "low": (96.28708455119543, 4.332848077170744, (87.75, 97.5, 100.5)),
    }),
    ((2, 20, 6, 9), 4, SIMULATOR, {
        "bets": (6.7581128740161285, 1.9206047087412734, (4, 7, 10)),
        "peak": (9.598384253867891, 5.38813140746972, (2, 8, 16)),
        "low": (13.059235426686136, 2.313737919054522, (12, 12, 20)),
    }),
    ((0.1, 1.3, 0.5, 0.7), 2, SIMULATOR, {
        "bets": (5.195670530940435, 2.730846987667472, (2, 5, 10)),
        "peak": (0.198166371876792, 0.01341643097945894, (0.2, 0.2, 0.2)),
        "low": (1.0331952970598155, 0.23562488183061633, (0.6000000000000001, 1.0999999999999999, 1.3)),
    }),
    ((1, 100, 10, 50), 5, limited(8), {
        "bets": (30.981016065780203, 24.217487021600636, (4, 24, 83)),
        "peak": (7.991168938531085, 0.18778353882974638, (8, 8, 8)),
        "low": (84.09082958784255, 14.305352558813382, (50, 88, 100)),
    }),
    ((1, 10, 4, 6), 3, limited(100, zeros=2), {
        "bets": (7.835552495399769, 2.747364163067106, (3, 8, 12)),
        "peak": (3.5432974854628956, 0.8766957169941767, (2, 4, 4)),
        "low": (5.8760250024211675, 2.2481871228158847, (4, 4, 10)),
    }),
    ((5, 100, 10, 50), 3, limited(500), {
        "bets": (10.561931472113077, 5.137675972864905, (3, 11, 18)),
        "peak": (19.321997446714576, 2.5329755152184563, (10, 20, 20)),
        "low": (72.88152730133127, 18.80162469316182, (50, 75, 100)),
    }),
]  # fmt: skip


@pytest.mark.parametrize("amounts, stop, rules, before", BEFORE)
def test_the_laws_are_those_of_the_walks_they_replace_where_those_were_right(amounts, stop, rules, before):
    got = session_length(amounts, stop, rules)
    for name, spread in (("bets", got.bets), ("peak", got.peak_stake), ("low", got.lowest_balance)):
        mean, sd, quantiles = before[name]
        assert spread.mean == pytest.approx(mean, rel=1e-9) and spread.sd == pytest.approx(sd, rel=1e-9), name
        assert tuple(spread.quantiles[q] for q in QUANTILES) == quantiles, name


# -- the faults of the walks these replace, through odds -------------------------------


@pytest.mark.parametrize("bets", [10, 1030, 1034, 1040, 1100, 2000])
def test_p_more_than_n_bets_below_1e300_is_a_bound_never_too_low(tool, bets):
    # One bet a run from 3000 with 2000 to lose: a session goes on past bet K with (19/37)^K exactly.
    answer, _ = tool.json("odds", *amount_args(1, 3000, 1, 2000), "--stop", 1, "--max-bets", bets)
    figure = answer["exact"]["bets"]
    want = Fraction(19, 37) ** bets
    if figure["p_more_than"] is None:
        assert float(want) < 1e-300 and figure["bounds"]["p_more_than"] >= float(want)
        assert figure["bounds"]["p_more_than"] > 0
    else:
        assert figure["p_more_than"] == pytest.approx(float(want), rel=1e-9, abs=0)
    assert (figure["p_more_than"] is not None) == (bets <= 1040)


# The walks' passes stopped at different depths, one pass's tail added to a law that held it already.
TAILS = [
    ((2.5, 50.5, 12.5, 62.5), 4, 2, ["--live", "--max-stake", 500, "--wheel", "double", "--la-partage"]),
    ((1, 20, 1, 7.2), 5, 27, ["--live", "--max-stake", 1000, "--la-partage"]),
    ((0.1, 1000.7, 1, 7.6), 6, 60, []),
]


@pytest.mark.parametrize("amounts, stop, bets, extra", TAILS)
def test_p_more_than_n_bets_is_one_tail_of_one_law(tool, amounts, stop, bets, extra):
    live = bool(extra)
    argv = ("odds", *amount_args(*amounts), "--stop", stop, "--max-bets", bets, *extra)
    answer, _ = tool.json(*argv, *(["--check", 0] if live else []))
    figure = answer["live" if live else "exact"]["bets"]
    rules = Rules(zeros=2 if "double" in extra else 1, la_partage=live, live=live, max_stake=extra[2] if live else None)
    _, more = Session("ascendra", amounts, oracle_table(rules), stop=stop).bets_law(bets)
    assert figure["p_more_than"] == pytest.approx(float(more), rel=1e-9, abs=0) and figure["p_more_than"] <= 1


def test_a_bound_is_never_far_above_a_figure_it_could_give(tool):
    # From 10^9 with 10^9 to lose, one bet a run: the bets before the first win are geometric, so the
    # lowest balance is 10^9 - 5 (bets - 1) and its sd 5 sqrt(19/37) / (18/37); the largest stake is 5.
    answer, _ = tool.json("odds", "--initial-balance", 1e9, "--max-loss", 1e9, "--stop", 1)
    e = answer["exact"]
    p, q = Fraction(18, 37), Fraction(19, 37)
    sd = math.sqrt(q) / float(p)
    assert e["bets"]["mean"] == pytest.approx(float(1 / p), rel=1e-9) and e["bets"]["sd"] == pytest.approx(sd)
    assert e["lowest_balance"]["sd"] == pytest.approx(5 * sd, rel=1e-9) and e["lowest_balance"]["bounds"] == {}
    assert e["lowest_balance"]["mean"] == pytest.approx(1e9 - 5 * float(q / p), rel=1e-12)
    assert (e["peak_stake"]["mean"], e["peak_stake"]["sd"]) == (5.0, 0.0)


def test_a_law_a_million_state_budget_refused_is_computed(tool):
    # 100 base stakes of 0.1 from 10 to the floor at 0, stop 4: once past the old 1,000,000 state visits.
    amounts = (0.1, 10, 1, 10)
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", 4)
    e = answer["exact"]
    assert e["length_not_computed"] is None
    assert e["bets"]["mean"] == pytest.approx(float(session_odds(*amounts, 4).expected_spins), rel=1e-9)
    for name in ("bets", "peak_stake", "lowest_balance"):
        assert e[name]["bounds"] == {} and None not in e[name]["quantiles"].values(), name


def test_a_law_too_large_is_refused_from_its_estimate_before_any_walk(tool, monkeypatch):
    # 10^6 base stakes to lose at stop 12: the largest stake's law alone passes the memory budget.
    from ascendra_tools.cli.commands import odds

    walked = []
    monkeypatch.setattr(length, "walk", lambda *a, **k: walked.append(a) or pytest.fail("walked"), raising=False)
    monkeypatch.setattr(odds, "module_estimate", lambda *a: (None, None))  # a million-unit session is long to play
    args = (*amount_args(1, 10**6, 10, 10**6), "--stop", 12)
    answer, _ = tool.json("odds", *args)
    reason = answer["exact"]["length_not_computed"]
    assert walked == [] and answer["exact"]["percentage"] is not None
    assert reason.startswith("the law of the largest stake needs about") and "memory budget" in reason
    assert all(answer["exact"][name] is None for name in ("bets", "minutes", "peak_stake", "lowest_balance"))
    text = tool("odds", *args).stdout
    assert "length, largest stake and lowest balance: not computed, the law of the largest stake needs about" in text


def test_odds_take_the_engines_expected_bets_where_the_walk_gives_a_bound(tool, monkeypatch):
    # A bets walk cut short by its work limit leaves its mean a bound; the engine's own E[bets] stands in.
    monkeypatch.setattr(walk, "WORK_LIMIT", 50)
    amounts = (0.5, 4.3, 1, 2.2)
    answer, _ = tool.json(
        "odds", *amount_args(*amounts), "--stop", 3, "--live", "--la-partage", "--max-stake", 10,
        "--check", 0, "--spin-seconds", 60,
    )  # fmt: skip
    live = answer["live"]
    assert live["bets"]["mean"] == live["expected_bets"] == live["minutes"]["mean"]
    assert live["bets"]["sd"] is None and live["bets"]["bounds"]["sd"] > 0


# -- odds ------------------------------------------------------------------------

FIGURES = ("bets", "minutes", "peak_stake", "lowest_balance")


def test_odds_give_the_length_figures_under_both_rules(tool):
    amounts = (2, 20, 6, 9)
    answer, _ = tool.json(
        "odds", *amount_args(*amounts), "--stop", 4, "--live", "--max-stake", 8, "--check", 0,
        "--max-bets", 6, "--spin-seconds", 30, "--seed", 1,
    )  # fmt: skip
    for where, rules in (("exact", SIMULATOR), ("live", limited(8))):
        figures = answer[where]
        assert figures["length_not_computed"] is None
        for name in FIGURES:
            assert set(figures[name]) >= {"mean", "quantiles", "bounds"}
            assert set(figures[name]["quantiles"]) == {"5", "50", "95"}
        bets, _ = oracle_law(amounts, 4, rules, "bets")
        peak, _ = oracle_law(amounts, 4, rules, "peak")
        low, _ = oracle_law(amounts, 4, rules, "low")
        mean = float(sum((n * p for n, p in bets.items()), Fraction(0)))
        assert figures["bets"]["mean"] == pytest.approx(mean, rel=1e-9)
        assert figures["minutes"]["mean"] == pytest.approx(mean / 2, rel=1e-9)
        assert figures["minutes"]["spin_seconds"] == 30
        assert figures["bets"]["max_bets"] == 6
        more = float(sum((p for n, p in bets.items() if n > 6), Fraction(0)))
        assert figures["bets"]["p_more_than"] == pytest.approx(more, rel=1e-9, abs=0)
        assert figures["peak_stake"]["quantiles"]["95"] == quantile(peak, 95)
        assert figures["lowest_balance"]["mean"] == pytest.approx(
            float(sum((v * p for v, p in low.items()), Fraction(0))), rel=1e-9
        )
    # The table limit binds: the live session never stakes above 8, the simulator does.
    assert answer["live"]["peak_stake"]["mean"] <= 8 < answer["exact"]["peak_stake"]["quantiles"]["95"]

    done = tool("odds", *amount_args(*amounts), "--stop", 4, "--max-bets", 6, "--seed", 1)
    assert done.returncode == 0, done.stderr
    assert "P(more than 6 bets)" in done.stdout and "playing time: none at 0 seconds a spin" in done.stdout
    assert "largest stake placed: mean $" in done.stdout and "lowest balance reached: mean $" in done.stdout


@pytest.mark.parametrize("value", ["-1", "many", "2.5"])
def test_max_bets_takes_a_whole_number(tool, value):
    done = tool("odds", "--max-bets", value)
    assert done.returncode == 2 and "--max-bets" in done.stderr


def test_odds_write_the_bet_count_picture_and_the_length_csv(tool, tmp_path):
    answer, _ = tool.json(
        "odds", "--seed", 3, "--live", "--check", 0, "--out", tmp_path, "--csv", tmp_path / "odds.csv",
        "--spin-seconds", 6,
    )  # fmt: skip
    assert picture_shape(tmp_path / "odds-bets.png") == PICTURE_SHAPE
    assert answer["bets_picture"] == str((tmp_path / "odds-bets.png").resolve())
    rows = read_rows(tmp_path / "odds-length.csv")
    assert list(rows[0]) == ["rules", "figure", "value", "minutes", "exact_probability"]
    for where, rules in (("simulator", SIMULATOR), ("live", limited(500))):
        for figure, mark in (("bets", "bets"), ("peak_stake", "peak"), ("lowest_balance", "low")):
            want, _ = oracle_law((5, 100, 10, 50), 3, rules, mark)
            mine = [row for row in rows if row["rules"] == where and row["figure"] == figure]
            assert [float(row["value"]) for row in mine] == [float(v) for v in want]
            for row, p in zip(mine, want.values()):
                assert float(row["exact_probability"]) == pytest.approx(float(p), rel=1e-12)
    bets = [row for row in rows if row["figure"] == "bets"]
    assert all(float(row["minutes"]) == int(row["value"]) / 10 for row in bets)

    other = tmp_path / "elsewhere" / "odds.png"
    other.parent.mkdir()
    done = tool("odds", "--seed", 3, "--png", other)
    assert done.returncode == 0, done.stderr
    assert picture_shape(tmp_path / "elsewhere" / "odds-bets.png") == PICTURE_SHAPE
    assert "Bet-count picture:" in done.stdout
