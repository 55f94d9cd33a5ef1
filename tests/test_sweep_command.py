"""`ascendra sweep`: its cells, their marks, its best picks and ties, its
pictures and CSV."""

import pytest
from analysis_cli import PICTURE_SHAPE, picture_shape, read_rows

from ascendra_tools.exact import distribution


def test_sweep_cells_marks_and_pictures(tool, tmp_path):
    answer, _ = tool.json(
        "sweep",
        "--base-unit-range",
        "1:3:1",
        "--stops",
        "2:4",
        "--max-stake",
        4,
        "--goal",
        5,
        "--out",
        tmp_path,
        "--csv",
        tmp_path / "sweep.csv",
    )
    cells = {(c["base_unit"], c["stop"]): c for c in answer["cells"]}
    assert set(cells) == {(b, k) for b in (1, 2, 3) for k in (2, 3, 4)}
    for cell in answer["cells"]:
        assert {"base_unit", "stop", "percentage", "p_profit", "expected_profit", "playable"} <= set(cell)
    # It plays, but cannot reach the goal: no P(goal), yet a cell like any other for P(profit).
    assert cells[(1, 2)]["playable"] is True and cells[(1, 2)]["reaches_goal"] is False
    assert cells[(1, 2)]["reason"] == "the goal $5.00 is above what 2 wins in a row bring, $3.00"
    assert cells[(2, 4)]["playable"] is False
    assert cells[(2, 4)]["reason"].startswith("the stake $8.00 after 2 wins is above the table limit $4.00")
    assert cells[(1, 3)]["playable"] is True and cells[(1, 3)]["exact"] is True
    d = distribution(1, 100, 5, 50, 3)
    assert cells[(1, 3)]["percentage"] == pytest.approx(d.percentage, abs=1e-12)
    for objective, best in answer["best"].items():
        playable = [
            c[objective] for c in answer["cells"] if c["playable"] and (objective != "percentage" or c["reaches_goal"])
        ]
        chosen = cells[(best["base_unit"], best["stop"])]
        assert chosen["playable"] and chosen[objective] == pytest.approx(max(playable), rel=1e-9)
    # P(profit) from $1 and from $2 at stop 3 is the same figure: a tie, not a winner by float noise.
    tied, _ = tool.json("sweep", "--base-units", "1,2", "--stops", 3, "--max-stake", 8, "--goal", 5)
    assert tied["best"]["p_profit"] == {"base_unit": 1, "stop": 3, "ties": 1}
    for name in ("percentage", "p-profit", "expected-profit"):
        assert picture_shape(tmp_path / f"sweep-{name}.png") == PICTURE_SHAPE
    rows = read_rows(tmp_path / "sweep.csv")
    assert len(rows) == 9 and {row["playable"] for row in rows} == {"True", "False"}

    done = tool("sweep", "--base-units", "1,2,3", "--stops", "2,3,4", "--max-stake", 4, "--goal", 5)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("*") >= 3 and "L: cannot play" in done.stdout
