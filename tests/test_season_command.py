"""`ascendra season`: its answers against the Fraction convolution of
test_season, its check against seasons played on the virtual table, the
estimates that stand in for figures it cannot compute, its files, and its
refusals, which come at once."""

import csv
import json
import math
import time

import pytest
from cli_run import console_script, run, tool_env
from peak_memory import peak_memory_kib
from test_season import P_WIN, ascendra_law, in_cents, oracle_season, oracle_session, session_paths

from ascendra_tools.cli.commands import season as season_command
from ascendra_tools.exact import season as exact_season
from ascendra_tools.exact import systems
from ascendra_tools.exact.statistics import SMALLEST_SAMPLE, within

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


def amounts_args(base_unit, initial_balance, goal, max_loss, stop):
    return [
        "--base-unit", base_unit, "--initial-balance", initial_balance, "--goal", goal, "--max-loss", max_loss,
        "--stop", stop,
    ]  # fmt: skip


def test_season_answer_and_its_check_on_the_virtual_table(tool):
    args = ["--sessions", 12, "--bankroll", 150, "--season-goal", 40, "--spin-seconds", 30, "--seed", 5]
    answer, _ = tool.json("season", *args, "--check", 300)
    assert JSON_KEYS <= set(answer)
    law = ascendra_law((5, 100, 10, 50), 3)
    figures = exact_season.season(law, 12, bankroll=150, loss_limit=50, goal=40)
    assert answer["p_ruin"] == figures.p_ruin.value
    assert answer["quantiles"] == {str(q): low for q, (low, _) in figures.quantiles.items()}
    assert answer["expected_hours"] == pytest.approx(figures.expected_bets.value * 30 / 3600, rel=1e-12)
    assert answer["loss_per_hour"] == pytest.approx(-answer["expected_total"] / answer["expected_hours"])
    check = answer["check"]
    assert check["seasons"] == 300 and check["within"] is True, check
    # The same seasons by hand: each observed share lies within 4 standard errors of the exact figure,
    # and within its own 95% interval.
    for name in ("p_ahead", "p_ruin", "p_season_goal"):
        p = answer[name]
        assert within(check["observed"][name], p, math.sqrt(p * (1 - p) / 300)), name
        low, high = check["intervals"][name]
        assert low <= check["observed"][name] <= high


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


# -- the books: amounts, hours and seconds as typed, whole cents -------------------


def test_hours_are_read_as_typed(tool):
    # 0.1 hours at 36 s a spin is 10 spins exactly, not the 11 that 0.1's binary value allows.
    amounts = (1, 10, 1, 3)
    args = [*amounts_args(*amounts, 2), "--sessions", 6, "--hours", 0.1, "--spin-seconds", 36, "--check", 0]
    answer, _ = tool.json("season", *args)
    oracle = oracle_season(session_paths(1, 10, 3, 2), 6, None, 3, None, bets_budget=10)
    assert answer["p_ahead"] == pytest.approx(float(oracle["p_ahead"]), rel=1e-9)
    assert answer["p_time_budget"] == pytest.approx(float(oracle["p_time_budget"]), rel=1e-9)


@pytest.mark.parametrize("season_goal", [None, 2.5])
def test_a_season_with_hours_sums_the_cents_the_season_without_sums(tool, season_goal):
    # A start of 7.70 that no binary fraction holds: ties land on a total of exactly 0 (the median), and a
    # total of 2.50 reaches a season goal of 2.50.
    amounts = (2.5, 7.7, 5.0, 16.2)
    args = [*amounts_args(*amounts, 1), "--sessions", 3, "--bankroll", 16.2, "--check", 0]
    if season_goal is not None:
        args += ["--season-goal", season_goal]
    timed = [*args, "--hours", 1, "--spin-seconds", 30]
    with_hours, _ = tool.json("season", *timed)
    without, _ = tool.json("season", *args)
    oracle = oracle_season(session_paths(*amounts[:2], amounts[3], 1), 3, 16.2, 16.2, season_goal)
    for answer in (with_hours, without):
        for name in ("p_ahead", "p_ruin", "p_season_goal", "expected_total"):
            if answer[name] is not None or name != "p_season_goal":
                assert answer[name] == pytest.approx(float(oracle[name]), rel=1e-9), name
        assert answer["quantiles"] == {str(q): float(v) for q, v in oracle["quantiles"].items()}
    text = tool("season", *timed).stdout
    assert "-$0.00" not in text and "−$0.00" not in text


def test_the_check_keeps_the_books_of_the_exact_figures(tool):
    # Ties at 7.70 leave the bankroll exactly at the loss limit: no ruin, on the table as in the figures.
    amounts = (2.5, 7.7, 5.0, 16.2)
    args = [*amounts_args(*amounts, 1), "--sessions", 3, "--bankroll", 16.2, "--seed", 3, "--check", 400]
    answer, _ = tool.json("season", *args)
    check = answer["check"]
    assert check["within"] is True, check
    p = answer["p_ruin"]
    assert within(check["observed"]["p_ruin"], p, math.sqrt(p * (1 - p) / 400))


def test_the_bankroll_test_reads_the_amounts_as_typed(tool):
    # Sessions of +-0.10 from a bankroll of 0.30 over a loss limit of 0.10: ruin needs three losses in a row.
    args = [*amounts_args(0.1, 1, 0.1, 0.1, 1), "--bankroll", 0.3, "--sessions", 4, "--seed", 1, "--check", 300]
    answer, _ = tool.json("season", *args)
    assert answer["p_ruin"] == pytest.approx(float((1 - P_WIN) ** 3), rel=1e-12)
    assert answer["check"]["within"] is True, answer["check"]
    assert "read as typed" in tool("season", "--help").stdout


# -- the check: one smallest sample, intervals -------------------------------------


def test_a_check_too_small_to_judge_is_a_smoke_check_with_intervals(tool):
    done = tool("season", "--sessions", 3, "--check", 5, "--seed", 1)
    assert done.returncode == 0, done.stderr
    assert (
        "smoke check, no verdict" in done.stdout
        and "within 4 standard errors" not in done.stdout.split("smoke check")[0]
    )
    answer, _ = tool.json("season", "--sessions", 3, "--check", 5, "--seed", 1)
    check = answer["check"]
    assert check["within"] is None and check["worst"] is None
    for name in ("p_ahead", "expected_total", "expected_sessions", "expected_bets"):
        low, high = check["intervals"][name]
        assert low <= check["observed"][name] <= high, name
    judged, _ = tool.json("season", "--sessions", 3, "--check", SMALLEST_SAMPLE, "--seed", 1)
    assert judged["check"]["within"] is not None
    assert f"fewer than {SMALLEST_SAMPLE} seasons judge nothing" in " ".join(tool("season", "--help").stdout.split())


@pytest.mark.parametrize("sessions, seasons", [(1, 200), (30, 200), (100, 100), (1000, 10)])
def test_the_default_check_plays_at_least_200_seasons_where_it_can(sessions, seasons):
    assert season_command.default_check(sessions) == seasons


# -- estimates where the exact figures are not computed ----------------------------


def test_estimates_stand_in_with_intervals_and_draw_the_files(tool, tmp_path, monkeypatch):
    monkeypatch.setattr(exact_season, "DEFAULT_STATE_BUDGET", 5)
    png, csv_path = tmp_path / "fan.png", tmp_path / "season.csv"
    args = ["--sessions", 3, "--bankroll", 150, "--seed", 4]
    done = tool("season", *args, "--png", png, "--csv", csv_path)
    assert done.returncode == 0, done.stderr
    assert "exact figures: not computed, needs about" in done.stdout
    assert f"Estimates from {season_command.ESTIMATE_SEASONS:,} seasons" in done.stdout
    assert "estimates only" in done.stdout
    rows = list(csv.DictReader(csv_path.open()))
    assert [int(row["session"]) for row in rows] == [0, 1, 2, 3]
    answer, _ = tool.json("season", *args)
    assert answer["p_ahead"] is None and answer["season_not_computed"].startswith("needs about")
    check = answer["check"]
    assert check["estimate"] and check["seasons"] >= 2000 and check["within"] is None
    # The estimates and their intervals against the exact figures, computed within the budget after all.
    monkeypatch.undo()
    figures = exact_season.season(ascendra_law((5, 100, 10, 50), 3), 3, bankroll=150, loss_limit=50)
    n = check["seasons"]
    for name in ("p_ahead", "p_ruin"):
        p, (low, high) = getattr(figures, name).value, check["intervals"][name]
        assert low <= check["observed"][name] <= high
        assert within(check["observed"][name], p, math.sqrt(p * (1 - p) / n)), name
    assert check["intervals"]["quantile_50"][0] <= figures.quantiles[50][0] <= check["intervals"]["quantile_50"][1]
    assert len(rows) == 4 and float(rows[3]["total_q50"]) == pytest.approx(figures.steps[3].quantiles[50], abs=25)


def test_estimates_stop_at_their_time_budget(tool, monkeypatch):
    monkeypatch.setattr(exact_season, "DEFAULT_STATE_BUDGET", 5)
    monkeypatch.setattr(season_command, "ESTIMATE_SECONDS", 0.5)
    start = time.monotonic()
    answer, _ = tool.json("season", "--sessions", 200, "--seed", 1)
    assert time.monotonic() - start < 30
    check = answer["check"]
    assert check["time_budget_reached"] and 0 < check["seasons"] < season_command.ESTIMATE_SEASONS


# -- refusals, and how soon they come ----------------------------------------------


@pytest.mark.parametrize(
    "argv",
    [
        ["season", "--sessions", 10**12, "--check", 0],
        ["season", "--sessions", 10**12, "--hours", 10**6, "--spin-seconds", 1, "--check", 0],
        ["report", "--sessions", 10**12, "--check", 0, "--base-units", 5, "--stops", 3, "--out", "PAGE"],
    ],
)
def test_a_season_of_10_12_sessions_is_refused_at_once(tmp_path, argv):
    argv = [tmp_path / "page" if arg == "PAGE" else arg for arg in argv]
    # In a child with a time limit, its memory measured: the estimate walks no session.
    peak = peak_memory_kib([console_script(), *map(str, argv), "--json"], env=tool_env(), timeout=60)
    assert peak < 400 * 1024
    start = time.monotonic()
    done = run(*argv, "--json", cwd=tmp_path, timeout=120)
    assert time.monotonic() - start < 20
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    assert answer.get("season", answer)["season_not_computed"].startswith("needs about")


def test_a_one_cent_base_unit_is_computed_in_seconds(tmp_path):
    # The session's law from the engine, not a Fraction walk that takes minutes before the season's budget.
    start = time.monotonic()
    done = run("season", "--base-unit", 0.01, "--check", 0, "--json", cwd=tmp_path, timeout=120)
    assert time.monotonic() - start < 20
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    assert answer["season_not_computed"] is None and 0 < answer["p_ahead"] < 1
    # Wald: the expected total is the sessions times one session's expected profit.
    law = ascendra_law((0.01, 100, 10, 50), 3)
    assert answer["expected_total"] == pytest.approx(30 * law.expected_profit(), rel=1e-9)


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


# -- any betting system ------------------------------------------------------------


@pytest.mark.parametrize(
    "system",
    [
        ["--system", "flat"],
        ["--system", "dalembert"],
        ["--system", "labouchere", "--line", "1,2,3"],
        ["--system", "ascendra-quit"],
        ["--system", "1-3-2-6"],
    ],
)
def test_a_season_of_any_system_and_its_check_on_the_virtual_table(tool, system):
    args = ["--sessions", 10, "--bankroll", 150, "--season-goal", 40, "--seed", 7, "--check", 300]
    answer, _ = tool.json("season", *system, *args)
    name = system[1]
    assert answer["system"] == name and answer["line"] == ([1, 2, 3] if name == "labouchere" else None)
    line = (1, 2, 3) if name == "labouchere" else None
    figures = exact_season.system_season(
        systems.system(name, stop=3, line=line), (5, 100, 10, 50), 10, bankroll=150, goal=40
    )
    for key in ("p_ahead", "p_ruin", "p_season_goal", "expected_total"):
        assert answer[key] == getattr(figures, key).value, key
    check = answer["check"]
    assert check["seasons"] == 300 and check["within"] is True, check
    text = tool("season", *system, *args[:-2], "--check", 0).stdout
    assert f"Season of 10 sessions of {name}" in text and systems.RULES[name] in text


def test_hours_with_another_system_follow_its_sessions_lengths(tool):
    # 0.1 hours at 36 s a spin: 10 spins, which d'Alembert's sessions pass often enough to stop a season.
    amounts = (1, 10, 3, 5)
    args = [*amounts_args(*amounts, 2), "--system", "dalembert", "--sessions", 6, "--bankroll", 12]
    answer, _ = tool.json("season", *args, "--hours", 0.1, "--spin-seconds", 36, "--check", 0)
    law = in_cents(oracle_session("dalembert", amounts, None).joint("bets"))
    oracle = oracle_season(law, 6, 12, amounts[3], None, bets_budget=10)
    assert oracle["p_time_budget"] > 0.01
    for name in ("p_ahead", "p_ruin", "p_time_budget", "expected_total", "expected_sessions"):
        assert answer[name] == pytest.approx(float(oracle[name]), rel=1e-9), name


@pytest.mark.parametrize(
    "args, message",
    [
        (["--system", "martingale"], "argument --system: unknown system 'martingale' (choose from ascendra,"),
        (["--system", "labouchere", "--line", ""], "argument --line: the line is empty"),
        (["--system", "labouchere", "--line", "1,x"], "argument --line: 'x' in the line is not a number"),
        (["--system", "labouchere", "--line", "1,0"], "argument --line: 0 in the line is not a positive whole"),
        (["--system", "labouchere", "--line", ",".join(["1"] * 21)], "a line of 21 numbers: at most 20"),
        (["--system", "flat", "--line", "1,2"], "--line is the Labouchere line: give it with the labouchere"),
        (["--line", "1,2"], "--line is the Labouchere line"),  # the default system is Ascendra's own
        (["--system", "labouchere", "--line", "4,7"], "labouchere's first stake $55.00 is more than the loss limit"),
        (["--system", "dalembert", "--base-unit", 60], "dalembert's first stake $60.00 is more than the loss"),
    ],
)
def test_a_bad_system_or_line_is_a_one_line_usage_error(tool, args, message):
    done = tool("season", *args)
    assert done.returncode == 2, done.stdout
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1, done.stderr
