"""La partage on a double-zero wheel: the 0 returns half an even-money
stake, 00 loses it all. Every command that prices a live session (odds,
compare, sweep, report) against the tests' own pocket-by-pocket oracle, and
what each says of the rule in its text and JSON."""

import collections
import re
from fractions import Fraction

import pytest

RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
POCKETS = (0, "00", *range(1, 37))  # the 38 pockets of a double-zero wheel


def paid(pocket, *, half_on_00=False) -> str:
    """What a stake on red gets back on `pocket` at a la partage table."""
    if pocket in RED:
        return "twice"
    if pocket == 0 or (half_on_00 and pocket == "00"):
        return "half"
    return "nothing"


def live_session(base_unit, initial, goal, max_loss, stop, *, half_on_00=False, spins=120):
    """P(goal) and the expected profit of one live session of the strategy
    on red (whole amounts, no table limit reached), its probability pushed
    forward spin by spin over (balance, wins in a row): each pocket 1/38;
    the stake the base unit after a loss or a half-back zero, doubled after
    a win; the session ends at `stop` wins or when the next stake would
    pass the loss floor. What still plays after `spins` is `left`."""
    classes = collections.Counter(paid(pocket, half_on_00=half_on_00) for pocket in POCKETS)
    floor, target = initial - max_loss, initial + goal
    going, ended = {(Fraction(initial), 0): Fraction(1)}, collections.Counter()
    for _ in range(spins):
        after = collections.Counter()
        for (balance, wins), mass in going.items():
            stake = base_unit * 2**wins
            if wins == stop or balance - stake < floor:
                ended[balance] += mass
                continue
            for kind, count in classes.items():
                share = mass * Fraction(count, len(POCKETS))
                if kind == "twice":
                    after[balance + stake, wins + 1] += share
                else:
                    after[balance - stake + (Fraction(stake, 2) if kind == "half" else 0), 0] += share
        going = after
    p_goal = sum(mass for balance, mass in ended.items() if balance >= target)
    profit = sum(mass * (balance - initial) for balance, mass in ended.items())
    return p_goal, profit, sum(going.values())


AMOUNTS, STOP = (1, 10, 1, 5), 2  # a win then a 0 on the doubled stake goes back to the start: a cycle
ARGS = [
    *("--initial-balance", AMOUNTS[1], "--goal", AMOUNTS[2], "--max-loss", AMOUNTS[3]),
    *("--live", "--wheel", "double", "--la-partage"),
]
STRATEGY = ["--base-unit", AMOUNTS[0], "--stop", STOP]


# Each command's P(goal), expected profit, and the part of its answer that says the table's rules.
def odds_figures(answer):
    live = answer["live"]
    return live["percentage"] / 100, live["expected_profit"], live


def compare_figures(answer):
    (line,) = (line for line in answer["strategies"] if line["name"] == "ascendra")
    return line["p_goal"], line["expected_profit"], answer


def sweep_figures(answer):
    (cell,) = answer["cells"]
    assert cell["exact"]
    return cell["percentage"] / 100, cell["expected_profit"], answer


@pytest.mark.parametrize(
    "argv, figures",
    [
        (["odds", *STRATEGY, "--check", 0], odds_figures),
        (["compare", *STRATEGY, "--systems", "ascendra"], compare_figures),
        (["sweep", "--base-units", AMOUNTS[0], "--stops", STOP], sweep_figures),
    ],
    ids=["odds", "compare", "sweep"],
)
def test_00_loses_the_whole_stake_in_every_command(tool, argv, figures):
    p_goal, profit, left = live_session(*AMOUNTS, STOP)
    assert left < Fraction(1, 10**30)
    wrong_goal, wrong_profit, _ = live_session(*AMOUNTS, STOP, half_on_00=True)
    assert abs(wrong_profit - profit) > Fraction(1, 100)  # these amounts tell the two rules apart

    answer, _ = tool.json(*argv, *ARGS)
    got_goal, got_profit, rules = figures(answer)
    assert (rules["wheel"], rules["la_partage"], rules["la_partage_on"]) == ("double", True, "0 only")
    assert got_goal == pytest.approx(float(p_goal), rel=1e-9)
    assert got_profit == pytest.approx(float(profit), rel=1e-9)


SAID = "la partage on 0 only (00 loses the whole stake)"


@pytest.mark.parametrize(
    "argv",
    [
        ["odds", *STRATEGY, "--check", 0],
        ["compare", *STRATEGY, "--systems", "ascendra,flat"],
        ["sweep", "--base-units", AMOUNTS[0], "--stops", STOP],
        ["report", *STRATEGY, "--base-units", AMOUNTS[0], "--stops", STOP, "--sessions", 2, "--check", 0],
    ],
    ids=["odds", "compare", "sweep", "report"],
)
@pytest.mark.parametrize("wheel", ["single", "double"])
def test_the_text_says_where_la_partage_gives_half_back(tool, tmp_path, argv, wheel):
    if argv[0] == "report":
        argv = [*argv, "--out", tmp_path / "out"]
    rules = [arg if arg != "double" else wheel for arg in ARGS]
    done = tool(*argv, *rules)
    assert done.returncode == 0, done.stderr
    text = " ".join(done.stdout.split())  # the report wraps its answer
    assert "la partage" in text
    assert (SAID in text) == (wheel == "double")
    # Nothing of 00 where the wheel has none ("00" alone, not in $500.00).
    assert bool(re.search(r"(?<![\d.,])00(?![\d.,])", text)) == (wheel == "double")


@pytest.mark.parametrize("command", ["odds", "compare", "sweep", "report", "replay", "play"])
def test_every_la_partage_help_says_that_00_loses_it_all(tool, command):
    done = tool(command, "--help")
    assert done.returncode == 0, done.stderr
    assert "only the 0 does (00 loses the whole stake)" in " ".join(done.stdout.split())


def test_replay_says_the_zero_rule_of_its_double_zero_table(tool, tmp_path):
    history = tmp_path / "spins.txt"
    history.write_text("\n".join(map(str, [0, "00", 3, 5, 7, 0, 2, "00", 12, 14, 16] * 4)) + "\n")
    answer, _ = tool.json("replay", history, "--wheel", "double", "--la-partage")
    assert (answer["wheel"], answer["la_partage"], answer["la_partage_on"]) == ("double", True, "0 only")
    answer, _ = tool.json("replay", history, "--wheel", "double")
    assert (answer["la_partage"], answer["la_partage_on"]) == (False, None)
    done = tool("replay", history, "--wheel", "double", "--la-partage")
    assert SAID in done.stdout


@pytest.mark.parametrize(
    "argv, on",
    [
        (["--live", "--la-partage"], "0"),
        (["--live", "--wheel", "double"], None),
        ([], None),
    ],
)
def test_la_partage_on_keeps_la_partage_a_true_or_false(tool, argv, on):
    answer, _ = tool.json("compare", *STRATEGY, "--systems", "ascendra", *argv)
    assert (answer["la_partage"], answer["la_partage_on"]) == ("--la-partage" in argv, on)
