"""The sweep's state budget: the engine's walk refused as soon as its estimate
passes a limit, the cells walked smallest first within the budget and the
others marked with the states they need, the figures of every walked cell
as they were before the budget, and progress while it walks."""

import json
import re

import _ascendra_engine as _engine
import pytest
from cli_run import cap_address_space, run

from ascendra_tools.cli import render
from ascendra_tools.exact import Wheel, sweep_cells
from ascendra_tools.exact import base_units as base_units_module
from ascendra_tools.exact import session as session_module
from ascendra_tools.exact.session import SINGLE_ZERO, StateLimitExceeded, engine_walk

# Grids of cells: base units, stop counts, initial balance, goal, loss limit, rules.
GRIDS = [
    ((0.01, 0.03), (6, 12), 100, 5, 12, {}),
    ((0.37, 0.1), (4, 12), 100.0, 5, 60.0, {}),
    ((0.125, 0.25), (8,), 100.456, 10, 30.0, {}),
    ((0.07,), (9,), 1000, 10, 50, {}),
    ((0.05, 0.37), (8,), 100, 5, 50, {"live": True, "max_stake": 5, "wheel": Wheel(zeros=2)}),
    ((1,), (6,), 200, 10, 200, {"live": True, "wheel": Wheel(la_partage=True)}),
]
# Each grid's cells in order, (base unit, stop, percentage, P(profit), expected
# profit, bounds), as the sweep gave them before it had a budget (a goal out of
# reach by arithmetic alone is 0, as it is since that is proven before any walk).
BEFORE = [
    [
        (0.01, 6, 0.0, 0.5686072686731384, -0.11435418911626231, {}),  # out of reach by arithmetic: exactly 0
        (0.01, 12, 19.007252821266118, 0.19007252821266118, -3.0307114405031856, {}),
        (0.03, 6, 0.0, 0.5686072686731384, -0.34141127540341165, {}),
        (0.03, 12, 6.7865121598659, 0.067865121598659, -3.246333423998113, {}),
    ],
    [
        (0.37, 4, 10.888715356585319, 0.5787932868400323, -0.6856359038853924, {}),
        (0.37, 12, 2.8069509320796997, 0.028069509320796996, -16.56005526747544, {}),
        (0.1, 4, 0.0, 0.5787932868400323, -0.18532331199512195, {}),
        (0.1, 12, 9.997991940416258, 0.09997991940416258, -15.941824334538277, {}),
    ],
    [
        (0.125, 8, 41.75293929099106, 0.5441431242540403, -4.092609773870358, {}),
        (0.25, 8, 31.41365106001078, 0.3141365106001078, -4.923068825788101, {}),
    ],
    [
        (0.07, 9, 43.08613569197482, 0.5418368548537243, -6.655033569481537, {}),
    ],
    [
        (0.05, 8, 13.94864642049049, 0.4940826241023359, -2.9305497429973437, {}),
        (0.37, 8, 9.815522437639473, 0.5392254823103396, -1.4279637386536401, {}),
    ],
    [
        (1, 6, 54.02537490678954, 0.5989927322291655, -5.396517407128376, {}),
    ],
]


def close(value, before):
    return value is None if before is None else value == pytest.approx(before, rel=1e-9, abs=0)


@pytest.mark.parametrize("state_budget", [None, 10**9, 400_000], ids=["no budget", "ample", "small"])
def test_every_walked_cell_keeps_the_figures_it_had_before_the_budget(state_budget):
    walked = over = 0
    for (units, stops, *amounts, rules), before in zip(GRIDS, BEFORE, strict=True):
        cells = sweep_cells(units, stops, *amounts, **rules, state_budget=state_budget)
        assert [(c.base_unit, c.stop) for c in cells] == [row[:2] for row in before]
        for cell, (_, _, percentage, p_profit, profit, bounds) in zip(cells, before, strict=True):
            if cell.over_budget_states is not None:
                assert (cell.percentage, cell.p_profit, cell.expected_profit, cell.exact) == (None, None, None, False)
                over += 1
                continue
            walked += 1
            assert cell.exact
            assert close(cell.percentage, percentage) and close(cell.p_profit, p_profit)
            assert close(cell.expected_profit, profit)
            assert cell.bounds.keys() == bounds.keys()
            assert all(close(cell.bounds[name], bound) for name, bound in bounds.items())
    assert walked + over == sum(map(len, BEFORE))
    assert (over > 0) == (state_budget == 400_000) and walked > over


# Drifting floats (one run start per double met), a lattice of cents, a closed form.
FLOATS = (0.01, 100, 5, 20, 12)


def walk(amounts, *, live=False, state_limit=0):
    return engine_walk(
        *amounts,
        live=live,
        wheel=SINGLE_ZERO,
        max_stake=None,
        byte_budget=session_module.DEFAULT_BYTE_BUDGET,
        progress=None,
        finals=False,
        state_limit=state_limit,
    )


def test_a_state_limit_refuses_a_walk_as_soon_as_its_estimate_passes_it():
    full = walk(FLOATS)
    with pytest.raises(StateLimitExceeded) as refused:
        walk(FLOATS, state_limit=full["states"] // 2)
    _, needed, walked = refused.value.args
    # Known from the count per level of its first levels: a small part of the walk spent.
    assert full["states"] // 2 < needed < 3 * full["states"] and walked < full["states"] // 10
    # On cents the count is known before the first run: nothing spent.
    cents = walk(FLOATS, live=True)
    with pytest.raises(StateLimitExceeded) as refused:
        walk(FLOATS, live=True, state_limit=cents["states"] // 2)
    assert refused.value.args[2] == 0
    # A closed form costs nothing and is never refused; a limit above the walk changes no figure.
    assert walk((1, 10**6, 100, 10**6, 12), state_limit=1)["closed_form"]
    within = walk(FLOATS, state_limit=4 * full["estimated_states"])
    assert {key: within[key] for key in full} == full
    with pytest.raises(StateLimitExceeded) as refused:
        _engine.walk(*FLOATS, False, 18 / 37, 0.0, None, 1 << 29, 1e-9, 10**8, None, 1.0, False, None, 1000)
    assert re.fullmatch(r"the exact walk needs about \d+ states, more than its limit", refused.value.args[0])


# The big float sweep, in small: base units of one to five cents, stop counts up to 12.
SMALL_GRID = ([0.01, 0.02, 0.03, 0.05], [6, 12], 100, 5, 20)


def test_a_small_budget_walks_the_smallest_cells_and_marks_the_others(monkeypatch):
    spent = []

    def counted(*args, **kwargs):
        try:
            found = engine_walk(*args, **kwargs)
        except StateLimitExceeded as error:
            spent.append(error.args[2])
            raise
        spent.append(0 if found["closed_form"] else found["states"])
        return found

    unlimited = {(c.base_unit, c.stop): c for c in sweep_cells(*SMALL_GRID)}
    monkeypatch.setattr(base_units_module, "engine_walk", counted)
    budget = 2_000_000
    cells = sweep_cells(*SMALL_GRID, state_budget=budget)
    # Every walk, a refused one too, within what the budget had left (a refusal comes
    # within 1024 run starts of the limit).
    assert sum(spent) <= budget + len(spent) * 1024 * 13
    walked = [c for c in cells if c.over_budget_states is None]
    over = [c for c in cells if c.over_budget_states is not None]
    # The smallest walks first: the three largest are left out (7.2, 3.9 and 1.8 million
    # states; the others meet 0.1 to 1 million).
    assert {(c.base_unit, c.stop) for c in over} == {(0.01, 6), (0.01, 12), (0.02, 12)}
    assert all(c == unlimited[c.base_unit, c.stop] for c in walked)
    for cell in over:
        found = re.search(r"\(about ([\d,]+) by its first levels\) than the ([\d,]+) left of", cell.reason)
        needs, left = (int(number.replace(",", "")) for number in found.groups())
        assert needs == cell.over_budget_states > left and left < budget
        assert cell.reason.endswith(f"left of the sweep's budget of {budget:,} states when its turn came")


def test_the_sweep_shows_its_progress_and_says_which_cells_the_budget_left_out(tool, monkeypatch):
    for module, name in ((render, "PROGRESS_DELAY"), (render, "PROGRESS_EVERY"), (session_module, "PROGRESS_INTERVAL")):
        monkeypatch.setattr(module, name, 0.0)
    units, stops, initial, goal, loss = SMALL_GRID
    grid = ["--base-units", ",".join(map(str, units)), "--stops", ",".join(map(str, stops))]
    amounts = ["--initial-balance", initial, "--goal", goal, "--max-loss", loss]
    answer, shown = tool.json("sweep", *grid, *amounts, "--state-budget", 2_000_000, "--progress", "always")
    assert answer["state_budget"] == 2_000_000
    over = [c for c in answer["cells"] if c["over_budget_states"] is not None]
    assert len(over) == 3 and all(c["percentage"] is None and not c["exact"] for c in over)
    lines = shown.splitlines()
    assert "sweep: 0 of 8 cells; base unit $0.01, stop 6" in lines and lines[-1] == "sweep: 8 of 8 cells"
    # Within a cell's walk too: how far it has come.
    assert any(re.fullmatch(r"sweep: \d of 8 cells; base unit \$0\.02, stop 6: \d\d?% of its walk", x) for x in lines)

    text = tool("sweep", *grid, *amounts, "--state-budget", 2_000_000).stdout
    assert "; exact walks within 2,000,000 states" in text.splitlines()[0]
    assert "  ? on 3 cells: not walked: the sweep's exact walks share a budget of 2,000,000 states" in text
    assert "meets more than was left (at least about " in text and "0 walks every cell); the best cells" in text
    everything, _ = tool.json("sweep", *grid, *amounts, "--state-budget", 0)
    assert everything["state_budget"] is None and all(c["exact"] for c in everything["cells"])
    helped = " ".join(tool("sweep", "--help").stdout.split())
    assert "default 200,000,000, with --quit-at-goal 40,000,000, a state settled again" in helped
    assert "counted again: 15 to 30 s on one core" in helped


def test_a_float_sweep_past_its_budget_ends_in_seconds_not_minutes():
    # The walks of these 144 cells take minutes; within a budget of 3,000,000 states
    # the sweep estimates every cell, walks the few that fit and marks the rest.
    done = run(
        *("sweep", "--base-unit-range", "0.01:0.12:0.01", "--stops", "1:12", "--initial-balance", 1000),
        *("--max-loss", 1000, "--state-budget", 3_000_000, "--json"),
        timeout=60,
        preexec_fn=cap_address_space,
    )
    assert done.returncode == 0, done.stderr
    cells = json.loads(done.stdout)["cells"]
    assert len(cells) == 144 and all(c["exact"] or c["over_budget_states"] > 0 for c in cells)
    assert 0 < sum(c["exact"] for c in cells) < 144


def test_quitting_at_goal_charges_the_budget_every_pass_of_its_walks(tool):
    # From $1,000 at one or two cents the simulator's float sums drift: a rounding sends mass back up
    # the walk's order pass after pass, so each cell's some 10^5 states are settled some 10^7 times.
    # Charged by its states alone the first walk left the budget to the second, minutes at stop 12.
    args = ("--base-units", "0.01,0.02", "--stops", 6, "--initial-balance", 1000, "--max-loss", 1000)
    answer, _ = tool.json("sweep", *args, "--quit-at-goal", "--state-budget", 2_000_000)
    cells = {cell["base_unit"]: cell for cell in answer["cells"]}
    walked, refused = cells[0.02], cells[0.01]  # the smaller estimate first
    assert walked["exact"] and walked["over_budget_states"] is None
    assert walked["percentage"] == 0 and set(walked["bounds"]) == {"p_profit", "expected_profit"}  # cut short
    assert refused["percentage"] is None and 0 < refused["over_budget_states"] < 2_000_000
