"""`ascendra play` and the bare command: a whole live session on the virtual
table, its report e-mail as the local mail server received it, and the
balance curve drawn by the statistics window."""

import email
import email.policy
import pathlib
import re
import time
from types import SimpleNamespace

import pytest
import Quotalis
import Rotavia

from ascendra_tools.host.session import HostWheel, SessionRecord

matplotlib_image = pytest.importorskip("matplotlib.image")
import balance_curve  # noqa: E402  (the simulated window's drawing; needs matplotlib)

SUBJECTS = {"Won": "Cheers to Your Victory!", "Lost": "Better Luck Next Time!", "Table Limit": "Better Luck Next Time!"}


def received_html(eml_path):
    message = email.message_from_bytes(pathlib.Path(eml_path).read_bytes(), policy=email.policy.default)
    return message, message.get_body(preferencelist=("html",)).get_content()


@pytest.mark.parametrize(
    "choice, option, stop", [([], "Ascendra on Red", 3), (["--option", "black", "--stop", "2"], "Ascendra on Black", 2)]
)
def test_play_writes_the_curve_and_the_report_the_mail_server_received(tool, tmp_path, choice, option, stop):
    answer, _ = tool.json("play", "--seed", 4, "--out", tmp_path, *choice)
    assert (answer["option"], answer["stop"], answer["from_form"]) == (option, stop, not choice)

    image = matplotlib_image.imread(answer["balance_curve"])
    assert image.shape[:2] == (balance_curve.HEIGHT, balance_curve.WIDTH)

    message, html = received_html(answer["report_eml"])
    assert pathlib.Path(answer["report_html"]).read_bytes() == html.encode("utf-8")
    assert (message["From"], message["To"]) == ("support@ascendra.test", "player@ascendra.test")
    assert answer["recipients"] == ["player@ascendra.test"]
    assert message["Subject"] == answer["subject"] == SUBJECTS[answer["outcome"]]
    assert f"<strong>${answer['balance']}</strong>" in html
    if answer["outcome"] == "Won":
        assert f"<strong>{stop}</strong> times in a row" in html


def play_directly(Ascendra, base_unit, option):
    """The module's own session on the virtual table as it stands (balance 100, goal 10, loss limit 50),
    its mail and its waits left out."""
    Ascendra.send_email = lambda *args, **kwargs: None
    Ascendra.time = SimpleNamespace(time=time.time, sleep=lambda seconds: None)
    args = ("Demo Casino", "Virtual Table 1", "$", base_unit, 100, 10, 50, option, "player@ascendra.test", "demo")
    Ascendra.Ascendra_Strategy(*args, False)


@pytest.mark.parametrize("seed", [4, 9])  # a table-limit session and a lost one
def test_play_agrees_with_a_direct_session(tool, Ascendra, tmp_path, seed):
    answer, _ = tool.json(
        "play", "--seed", seed, "--option", "red", "--stop", 5, "--base-unit", 2, "--max-stake", 16, "--out", tmp_path
    )

    table = Rotavia.reset(max_stake=16, balance=100)
    table.wheel = HostWheel(Quotalis)  # the table spins the host's simulated wheel
    Quotalis.seed(seed)
    play_directly(Ascendra, 2, ["Ascendra on Red", 5])
    record = SessionRecord.last_saved(table)
    assert (answer["outcome"], answer["balance"], answer["spins"]) == (record.outcome, record.balance, len(table.spins))


def test_the_bare_command_runs_the_whole_demo(tool, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    done = tool()
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert [line for line in out.splitlines() if line.startswith("== ")] == [
        "== Odds ==",
        "== Optimal base unit ==",
        "== A played session ==",
    ]
    assert "Exact probability on the simulated wheel" in out and "Optimal base unit: $" in out
    assert re.search(
        r"^Outcome: (Won|Lost|Tied|Table Limit)\b.* — net [+-]?\$\d+\.\d\d, goal \$10\.00 (not )?reached$", out, re.M
    )
    assert re.search(r"^  \d+ spins \(\d+ stakes placed\)", out, re.M)
    assert "Email sent successfully." in out
    written = {pathlib.Path(path) for path in re.findall(r"^  (?:report|message|balance curve): +(.+)$", out, re.M)}
    folder = (tmp_path / "ascendra-demo").resolve()
    assert written == {folder / "report.html", folder / "report.eml", folder / "balance-curve.png"}
    assert all(path.is_file() for path in written)


def test_a_win_below_the_starting_balance_is_told_apart_from_its_money(tool, tmp_path):
    # Seed 1: the stop count is reached with the balance $7 below the start.
    done = tool("play", "--base-unit", 1, "--seed", 1, "--stop", 3, "--out", tmp_path)
    assert done.returncode == 0, done.stderr
    assert (
        "Outcome: Won (the stop count was reached: 3 wins in a row; not necessarily a profit) — net -$7.00, "
        "goal $10.00 not reached" in done.stdout.splitlines()
    )
    assert re.search(r"balance \$100\.00 -> \$93\.00;", done.stdout)


ZERO_RULE = "la partage on 0 only (00 loses the whole stake)"
RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}


def test_play_on_a_double_zero_wheel_pays_half_back_on_0_and_nothing_on_00(tool, Ascendra, tmp_path):
    # Seed 3 spins both 0 and 00 on a 38-pocket table before the stop count is reached.
    answer, _ = tool.json("play", "--wheel", "double", "--la-partage", "--seed", 3, "--out", tmp_path)
    assert (answer["wheel"], answer["la_partage"], answer["la_partage_on"]) == ("double", True, "0 only")

    table = Rotavia.reset(max_stake=500, balance=100, zeros=2, seed=3, la_partage=["Virtual Table 1"])
    play_directly(Ascendra, 5, ["Ascendra on Red", 3])
    record = SessionRecord.last_saved(table)
    assert (answer["outcome"], answer["balance"], answer["spins"]) == (record.outcome, record.balance, len(table.spins))
    results = [result for result, _, _ in table.spins]
    assert "00" in results and 0 in results
    # The session booked again from its results: red doubles the stake, 0 gives half back, 00 nothing.
    balance = 100
    for result, stake, _ in table.spins:
        balance += -stake + (2 * stake if result in RED else stake / 2 if result == 0 else 0)
    assert answer["balance"] == balance


@pytest.mark.parametrize(
    "extra, said",
    [
        ([], None),
        (["--wheel", "double"], "  The table: a double-zero wheel"),
        (["--la-partage"], "  The table: a single-zero wheel, la partage"),
        (["--wheel", "DOUBLE", "--la-partage"], f"  The table: a double-zero wheel, {ZERO_RULE}"),
    ],
)
def test_play_says_the_tables_wheel_and_zero_rule(tool, tmp_path, extra, said):
    done = tool("play", "--seed", 2, "--out", tmp_path, *extra)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert [line for line in lines if line.startswith("  The table:")] == ([said] if said else [])


def test_play_refuses_a_wheel_it_does_not_know(tool, tmp_path):
    done = tool("play", "--wheel", "triple", "--out", tmp_path / "out")
    assert done.returncode == 2
    assert "argument --wheel: invalid choice: 'triple' (choose from 'single', 'double')" in done.stderr
    assert not (tmp_path / "out").exists()  # refused before the output folder is made
