"""`ascendra optimal`: its candidates ranked by the objectives other than
the search's own, and the words when the picks differ."""

import pytest

from ascendra_tools.exact import distribution


def test_optimal_ranks_its_candidates_by_the_other_objectives(tool):
    answer, _ = tool.json("optimal", "--seed", 3)
    ranking = answer["ranking"]
    figures = {b: distribution(b, 100, 10, 50, 3) for b in (0.1, 0.5, 1, 2, 5, 10)}
    # The smallest chip loses least; P(profit) ties from $0.10 to $5.00, which a float walk tells apart only in
    # its last bits.
    assert ranking["by_expected_loss"] == 0.1 == max(figures, key=lambda b: figures[b].expected_profit)
    assert ranking["tied_p_profit"] == [0.1, 0.5, 1, 2, 5] and ranking["by_p_profit"] == 0.1
    assert ranking["p_profit"]["10"] == pytest.approx(figures[10].p_profit)
    assert answer["best"] == 5 and ranking["module_pick_differs"] == ["expected_loss"]
    done = tool("optimal", "--seed", 3)
    assert "The search's pick $5.00 is not the best by the expected loss" in done.stdout

    # $1 cannot reach the goal ($7 at most), and loses less: the picks differ; alone, $2 is every objective's.
    answer, _ = tool.json("optimal", "--seed", 3, "--candidates", "1,2", "--goal", 12)
    assert answer["best"] == 2 and answer["ranking"]["by_expected_loss"] == 1
    done = tool("optimal", "--seed", 3, "--candidates", "2", "--goal", 12)
    assert "The search's pick $2.00 is also the best by P(profit) and by expected loss." in done.stdout
