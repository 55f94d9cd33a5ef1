"""`ascendra compare`, run as a user runs it (in the test process): every
system's line against the tests' own oracle (`system_oracle`), the choice
of systems and of Labouchere's line, every bad input, the refusal of a walk
past the budget before its table is built, the summary's words, the text's
width and the JSON's names; and the comparison's fast paths against the
walk."""

import math

import pytest
from analysis_cli import amount_args
from system_oracle import NAMES, Session, Table

from ascendra_tools.cli.commands import compare as compare_command
from ascendra_tools.exact import comparison, systems
from ascendra_tools.exact import walk as walk_module
from ascendra_tools.exact.baselines import closed_form
from ascendra_tools.exact.comparison import FIGURES, system_line
from ascendra_tools.exact.rules import Rules

DEFAULTS = (5, 100, 10, 50)  # the README's: base unit, initial balance, goal, loss limit (stop count 3)
WIDTH = 100


def assert_is_oracle(line, want):
    """A line of the JSON answer within 1e-9 of the oracle's exact figures."""
    assert line["not_computed"] is None and line["bounds"] == {}, line
    for key in FIGURES:
        exact = math.sqrt(want.variance_profit) if key == "sd_profit" else float(getattr(want, key))
        assert line[key] == pytest.approx(exact, rel=1e-9, abs=1e-300), (line["name"], key)


def lines_of(answer):
    return {line["name"]: line for line in answer["strategies"]}


# -- every system, exactly ------------------------------------------------------------------


def test_the_defaults_give_every_system_exactly(tool, tmp_path):
    answer, _ = tool.json("compare", "--csv", tmp_path / "lines.csv")
    assert [line["name"] for line in answer["strategies"]] == list(NAMES) == answer["systems"]
    for name, line in lines_of(answer).items():
        assert_is_oracle(line, Session(name, DEFAULTS, Table(), stop=3).figures())
    # The text's table has a row for each, in the same order, and the CSV holds the same lines.
    text = tool("compare").stdout.splitlines()
    rows = [row for row in text if row.startswith("  ") and "%" in row]
    assert len(rows) == len(NAMES)
    assert all(row.startswith(f"  {compare_command.TITLES[name]} ") for row, name in zip(rows, NAMES))
    with open(tmp_path / "lines.csv", encoding="utf-8") as written:
        csv_rows = written.read().splitlines()
    assert [row.split(",")[0] for row in csv_rows[1:]] == list(NAMES)


@pytest.mark.parametrize(
    "extra, amounts, table, names",
    [
        (["--wheel", "double"], DEFAULTS, Table(zeros=2), NAMES),
        # The limit 25 ends loss doubling after 5, 10, 20 and cuts bold play's stakes.
        (["--live", "--max-stake", 25], DEFAULTS, Table(live=True, max_stake=25), NAMES),
        # Bold play's half-backs split its balances into every cent: its oracle is tests/test_systems.py's.
        (
            ["--live", "--la-partage", "--max-stake", 6, "--wheel", "double"],
            (1, 20, 4, 8),
            Table(live=True, zeros=2, la_partage=True, max_stake=6),
            [name for name in NAMES if name != "bold"],
        ),
    ],
    ids=["double", "limit", "la-partage"],
)
def test_every_line_plays_by_the_tables_rules(tool, extra, amounts, table, names):
    argv = ["compare", *amount_args(*amounts), *extra, "--systems", ",".join(names), "--stop", 2]
    answer, _ = tool.json(*argv)
    assert answer["systems"] == list(names)
    for name, line in lines_of(answer).items():
        assert_is_oracle(line, Session(name, amounts, table, stop=2).figures())


def test_la_partage_gives_back_half_a_stake_rounded_as_the_table_pays_it(tool):
    # round(0.025, 2) is 0.03: a zero costs 0.02 of a 0.05 stake, not 0.025. With exact halves flat
    # betting reaches the goal 47.116% of the time; at the table, 50.594%.
    argv = ["compare", *amount_args(0.05, 100, 1, 2), "--live", "--la-partage", "--systems", "flat"]
    answer, _ = tool.json(*argv)
    assert round(100 * answer["strategies"][0]["p_goal"], 3) == 50.594
    cents = (0.05, 1, 0.15, 0.25)
    argv = ["compare", *amount_args(*cents), "--live", "--la-partage", "--systems", "flat,loss-doubling,bold"]
    answer, _ = tool.json(*argv)
    for name, line in lines_of(answer).items():
        assert_is_oracle(line, Session(name, cents, Table(live=True, la_partage=True, max_stake=500)).figures())


def test_bold_play_under_la_partage_gives_every_figure_on_the_defaults(tool):
    # Its half-backs spread the balances over every cent and its stakes jump across them: solved by
    # elimination the rows filled in and the spread came back as a bound after half a minute. Its short
    # sessions settle in passes; the oracle of the small case above holds them to the figures.
    answer, _ = tool.json("compare", "--live", "--la-partage", "--systems", "bold")
    (line,) = answer["strategies"]
    assert line["bounds"] == {} and all(line[key] is not None for key in FIGURES)


def test_the_issues_cases(tool):
    # Bold play's orbit from 9.95 of room to 2.1 of goal has 24 states.
    answer, _ = tool.json("compare", *amount_args(0.3, 10, 2.1, 9.95), "--stop", 9, "--systems", "bold")
    assert answer["strategies"][0]["p_goal"] == pytest.approx(0.8117060779666412, rel=1e-12)
    # $20 of room at $0.10 a bet is 200 bets of room, not 199.
    answer, _ = tool.json("compare", *amount_args(0.1, 50, 3, 20), "--systems", "flat")
    assert answer["strategies"][0]["p_goal"] == pytest.approx(0.19749682113558292, rel=1e-12)
    # Quitting at the goal turns 12.35% into 53.81%.
    answer, _ = tool.json("compare", *amount_args(1, 1000, 250, 750), "--stop", 12, "--systems", "ascendra")
    ours = answer["strategies"][0]
    answer, _ = tool.json("compare", *amount_args(1, 1000, 250, 750), "--stop", 12, "--systems", "ascendra-quit")
    quitting = answer["strategies"][0]
    assert (round(100 * ours["p_goal"], 2), round(100 * quitting["p_goal"], 2)) == (12.35, 53.81)


def test_a_figure_a_float_cannot_hold_is_a_bound(tool):
    args = (*amount_args(1, 10, 20000, 1), "--stop", 3, "--systems", "flat")
    answer, _ = tool.json("compare", *args)
    flat = answer["strategies"][0]
    assert flat["p_goal"] is None and flat["bounds"]["p_goal"] == 1e-300
    assert flat["expected_profit"] == pytest.approx(-1, rel=1e-12)
    (line,) = [row for row in tool("compare", *args).stdout.splitlines() if row.strip().startswith("flat betting")]
    assert "below 1e-298%" in line


# -- the systems and the line -----------------------------------------------------------------


@pytest.mark.parametrize(
    "extra, names",
    [
        (["--systems", "bold,labouchere,flat"], ["flat", "bold", "labouchere"]),  # in the comparison's order
        (["--systems", "flat,flat , bold"], ["flat", "bold"]),
        (["--systems", "flat", "--quit-at-goal"], ["ascendra-quit", "flat"]),  # the old option: the line it gave
        (["--quit-at-goal"], list(NAMES)),  # there by default
    ],
)
def test_systems_chooses_the_lines(tool, extra, names):
    answer, _ = tool.json("compare", *extra)
    assert [line["name"] for line in answer["strategies"]] == names == answer["systems"]
    assert answer["quit_at_goal"] is ("ascendra-quit" in names)


@pytest.mark.parametrize("line", [(1, 2, 3), (2, 1), (1,) * 20])
def test_line_is_labouchere_s(tool, line):
    amounts = (1, 30, 6, 12)
    argv = ["compare", *amount_args(*amounts), "--systems", "labouchere", "--line", ",".join(map(str, line))]
    answer, _ = tool.json(*argv)
    assert answer["line"] == list(line)
    assert_is_oracle(answer["strategies"][0], Session("labouchere", amounts, Table(), line=line).figures())
    assert f"Labouchère's line: {', '.join(map(str, line))} units." in " ".join(tool(*argv).stdout.split())


@pytest.fixture
def no_work(monkeypatch):
    """Any walk or engine call fails the test: a refusal must come first."""

    def refuse(*args, **kwargs):
        raise AssertionError("a line was computed before the input was checked")

    monkeypatch.setattr(compare_command, "compare_systems", refuse)


@pytest.mark.parametrize(
    "argv, reason",
    [
        (["--systems", "martingale"], "argument --systems: unknown system 'martingale': choose from ascendra, "),
        (["--systems", ""], "argument --systems: give system names, comma-separated"),
        (["--systems", "flat,,bold"], "argument --systems: give system names, comma-separated"),
        (["--line", ""], "argument --line: the line is empty"),
        (["--line", "1,two"], "argument --line: 'two' in the line is not a number"),
        (["--line", "1,2.5"], "argument --line: 2.5 in the line is not a positive whole number"),
        (["--line", "0"], "argument --line: 0 in the line is not a positive whole number"),
        (["--line", ",".join(["1"] * 21)], "argument --line: a line of 21 numbers: at most 20"),
        (
            ["--systems", "labouchere", "--max-loss", 20],
            "--systems labouchere: its first stake $25.00 is more than the loss limit $20.00: no bet is placed",
        ),
        (
            ["--systems", "flat,ascendra", "--base-unit", 60],
            "--systems ascendra: its first stake $60.00 is more than the loss limit $50.00: no bet is placed",
        ),
        (
            # As typed, 24.996 is short of the first stake (live, it is 25.00: test_the_live_loss_limit_...).
            ["--systems", "labouchere", "--line", "2,3", "--max-loss", 24.996],
            "--systems labouchere: its first stake $25.00 is more than the loss limit $24.996: no bet is placed",
        ),
        (
            ["--systems", "labouchere", "--live", "--max-stake", 20],
            "--systems labouchere: its first stake $25.00 is above the table limit $20.00: no bet is placed",
        ),
        (["--la-partage"], "--la-partage: live-table rules, give --live"),
        (["--max-stake", 20], "--max-stake: live-table rules, give --live"),
        (["--live", "--max-stake", 0], "the table's largest stake must be more than 0"),
    ],
)
def test_bad_input_is_a_usage_error_naming_it_before_any_work(tool, no_work, argv, reason):
    done = tool("compare", *argv)
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1 and reason in done.stderr


def test_the_live_loss_limit_is_rounded_to_cents_before_the_first_stake_is_judged(tool):
    answer, _ = tool.json("compare", "--systems", "labouchere", "--line", "2,3", "--max-loss", 24.996, "--live")
    assert answer["strategies"][0]["not_computed"] is None and answer["strategies"][0]["expected_bets"] > 0


def test_a_system_of_the_default_list_that_places_no_bet_says_why_on_its_line(tool):
    answer, _ = tool.json("compare", "--max-loss", 20)
    lines = lines_of(answer)
    reason = "its first stake $25.00 is more than the loss limit $20.00: no bet is placed"
    assert lines["labouchere"]["not_computed"] == reason and lines["labouchere"]["p_goal"] is None
    assert all(line["not_computed"] is None for name, line in lines.items() if name != "labouchere")
    (row,) = [row for row in tool("compare", "--max-loss", 20).stdout.splitlines() if row.startswith("  Labouchère")]
    assert row.split("not computed: ")[1] in reason


def test_a_walk_past_the_budget_is_refused_by_its_count_before_any_table(tool, monkeypatch):
    # At 1,000 base units Labouchere meets more lines, and Oscar's grind more nodes, than the budget
    # holds: their own counts say so, so neither table is built and the engine walks neither.
    tables, walks = [], []
    build, engine = walk_module.table, walk_module._engine.system_walk

    def counted_table(system, *args, **kwargs):
        tables.append(system.name)
        return build(system, *args, **kwargs)

    def counted_walk(states, *args, **kwargs):
        walks.append(states.name)
        return engine(states, *args, **kwargs)

    monkeypatch.setattr(walk_module, "table", counted_table)
    monkeypatch.setattr(walk_module._engine, "system_walk", counted_walk)
    argv = ["compare", *amount_args(1, 1000, 10, 1000), "--stop", 4]
    answer, _ = tool.json(*argv)
    lines = lines_of(answer)
    for name in ("labouchere", "oscars-grind"):
        assert lines[name]["not_computed"].startswith("the exact walk needs more than ")
        assert name not in tables and name not in walks
    assert all(
        line["not_computed"] is None for name, line in lines.items() if name not in ("labouchere", "oscars-grind")
    )
    (row,) = [row for row in tool(*argv).stdout.splitlines() if "Oscar" in row]
    assert "not computed: the exact walk needs more than" in row


# -- the summary ------------------------------------------------------------------------------


def test_the_summary_names_the_best_system_and_how_far_ascendra_is(tool):
    answer, _ = tool.json("compare")
    lines = lines_of(answer)
    assert answer["best"] == {"p_goal": ["bold"], "p_profit": ["bold"], "expected_profit": ["labouchere"]}
    ours = lines["ascendra"]
    assert answer["ascendra_short_of_best"] == pytest.approx(
        {
            "p_goal": lines["bold"]["p_goal"] - ours["p_goal"],
            "p_profit": lines["bold"]["p_profit"] - ours["p_profit"],
            "expected_profit": lines["labouchere"]["expected_profit"] - ours["expected_profit"],
        }
    )
    assert answer["points_short_of_bold"] == pytest.approx(100 * (lines["bold"]["p_goal"] - ours["p_goal"]))
    text = " ".join(tool("compare").stdout.split())
    assert (
        "Best P(goal): bold play, 81.9495% (on a wheel that favours the house no strategy reaches a goal more "
        "often than bold play, unless a table limit holds it back); Ascendra 51.9981%, 29.95 points short. "
        "Best P(profit): bold play, 81.9495%; Ascendra 57.5249%, 24.42 points short. "
        "Best expected profit: Labouchère, -$0.6757; Ascendra -$2.4183, $1.7427 less."
    ) in text


@pytest.mark.parametrize(
    "extra, words, absent",
    [
        # A limit of 10 cuts bold play's stakes of up to 30: another system reaches the goal more often.
        (["--live", "--max-stake", 10], "; bold play, held back here by the table limit, ", "no strategy reaches"),
        (["--systems", "ascendra,labouchere"], "Best P(goal): Ascendra (this strategy), 51.9981%.", "points short"),
        (["--systems", "flat,bold"], "Best P(goal): bold play, 81.9495% (on a wheel", "Ascendra"),
    ],
)
def test_the_summary_says_what_holds(tool, extra, words, absent):
    text = " ".join(tool("compare", *extra).stdout.split())
    summary = text[text.index("Best P(goal):") :]
    assert words in summary and absent not in summary


# A billion units of bankroll: flat betting's figures run to billions, too wide for one table.
BILLIONS = [*amount_args(1, 10**9, 1, 10**9), "--stop", 1]


@pytest.mark.parametrize(
    "extra, tables",
    [
        ([], 1),
        (["--live", "--la-partage", "--max-stake", 20, "--wheel", "double"], 1),
        (["--max-loss", 20], 1),
        (["--stop", 9], 1),
        (BILLIONS, 2),
    ],
)
def test_the_text_stays_within_100_columns(tool, extra, tables):
    done = tool("compare", *extra)
    assert done.returncode == 0 and max(len(line) for line in done.stdout.splitlines()) <= WIDTH
    # Past the width the figures go on in a second table, each line's name again beside them.
    assert done.stdout.count("  system ") == done.stdout.count("  flat betting ") == tables
    answer, _ = tool.json("compare", *extra)
    flat = next(line for line in answer["strategies"] if line["name"] == "flat")
    assert f"${flat['expected_wagered']:,.4f}" in done.stdout


def test_the_help_says_each_systems_rules(tool):
    text = " ".join(tool("compare", "--help").stdout.split())
    for name in NAMES:
        assert f"{name} ({' '.join(systems.RULES[name].split())})" in text.replace("- ", "-")
    assert "--quit-at-goal" in text and "changes nothing" in text


# -- the fast paths ---------------------------------------------------------------------------

FAST_CASES = [
    (DEFAULTS, Rules()),
    ((0.1, 10, 1, 5), Rules()),
    ((0.3, 10, 2.1, 9.95), Rules()),  # bold play's 24-state orbit
    ((1, 100, 37, 63), Rules(zeros=2)),
    ((1, 100, 10, 50), Rules(live=True, max_stake=8)),  # the limit ends doubling at 16, bold play's 30
    ((2, 30, 5, 12), Rules(live=True, max_stake=1)),  # a first stake above the limit: no bet at all
    ((1, 1000, 10, 1000), Rules()),
]


@pytest.mark.parametrize("name", ["flat", "loss-doubling", "bold"])
@pytest.mark.parametrize("amounts, rules", FAST_CASES)
def test_each_closed_form_is_the_walk(name, amounts, rules):
    from ascendra_tools.exact.baselines import Table as ClosedTable

    fast = closed_form(name, *amounts, table=ClosedTable.of(rules, rules.table_limit))
    walked = walk_module.walk(systems.system(name), amounts, rules)
    for key in FIGURES:
        ours, theirs = getattr(fast, key), getattr(walked, key)
        if ours is None or theirs is None:  # a bound either way: they must overlap
            assert (fast.bounds.get(key, math.inf), walked.bounds.get(key, math.inf)) != (math.inf, math.inf)
            continue
        assert ours == pytest.approx(theirs, rel=1e-9, abs=1e-300), key


def test_the_comparison_takes_each_fast_path_where_it_is_faster(monkeypatch):
    walked = []
    walk = comparison.walk

    def counted(system, *args, **kwargs):
        walked.append(system.name)
        return walk(system, *args, **kwargs)

    monkeypatch.setattr(comparison, "walk", counted)
    # Flat betting's closed form first; the others walked where the walk computes.
    for name in ("flat", "loss-doubling", "bold"):
        assert system_line(name, DEFAULTS, stop=3).reason is None
    assert walked == ["loss-doubling", "bold"]
    # Under la partage, the walk for all three.
    walked.clear()
    for name in ("flat", "loss-doubling", "bold"):
        assert system_line(name, DEFAULTS, Rules(live=True, la_partage=True), stop=3).reason is None
    assert walked == ["flat", "loss-doubling", "bold"]
    # Past the walk's budget bold play's orbit still gives the line: 10^6 base stakes to the goal.
    line = system_line("bold", (1, 10, 10**6, 1), stop=3)
    assert line.reason is None and line.p_goal == pytest.approx(closed_form("bold", 1, 10, 10**6, 1).p_goal)
