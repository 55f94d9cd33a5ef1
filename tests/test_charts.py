"""The pictures as the commands draw them, in both layouts: no text leaves
its picture or is smaller than the layout's type; the fan chart counts whole
sessions, draws the season goal, and draws the chance of ruin only where a
bankroll can be ruined; the odds picture names the target balance; the SVG
keeps its text as text, its ids its own, and says what it shows."""

import re

import pytest

from ascendra_tools.cli import charts

pytest.importorskip("matplotlib")


@pytest.fixture
def drawn(monkeypatch):
    """The drawings (chart functions with their data) that the commands run
    in this process hand to `charts.save_png`, by file name."""
    found = {}
    keep = charts.save_png

    def recording(path, drawing):
        found[path.name] = drawing
        return keep(path, drawing)

    monkeypatch.setattr(charts, "save_png", recording)
    return found


def drawn_by(tool, drawn, *argv) -> dict:
    done = tool(*argv)
    assert done.returncode == 0, done.stderr
    return dict(drawn)


def visible_texts(figure):
    from matplotlib.text import Text

    return [text for text in figure.findobj(Text) if text.get_visible() and text.get_text().strip()]


def rendered(chart):
    """The chart drawn by Agg in its own type, and the renderer that measured it."""
    import matplotlib
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(chart.figure)
    with matplotlib.rc_context(charts._style(chart.layout)):
        canvas.draw()
    return canvas.get_renderer()


def test_no_text_of_any_picture_leaves_it_or_is_below_its_layouts_type(tool, drawn, tmp_path):
    drawings = {}
    # The heat maps' long titles under --quit-at-goal, the odds' and the season's with a bankroll.
    sweep = ["sweep", "--quit-at-goal", "--base-units", "5,10", "--stops", "2:4", "--out", tmp_path]
    season = ["season", "--sessions", 5, "--bankroll", 300, "--check", 0, "--png", tmp_path / "fan.png"]
    for argv in (sweep, ["odds", "--seed", 1, "--png", tmp_path / "odds.png"], season):
        drawings |= drawn_by(tool, drawn, *argv)
    assert len(drawings) == 6  # three heat maps, the distribution, the bet count and the fan chart
    for name, drawing in drawings.items():
        for layout in charts.LAYOUTS:
            chart = drawing(layout=layout)
            # What is drawn (a tick past the axis' end is not), in inches: within the figure.
            drawn_box = chart.figure.get_tightbbox(rendered(chart))
            width, height = layout.size
            margin = 0.01
            assert drawn_box.x0 >= -margin and drawn_box.y0 >= -margin, (name, layout.name, drawn_box)
            assert drawn_box.x1 <= width + margin and drawn_box.y1 <= height + margin, (name, layout.name, drawn_box)
            for text in visible_texts(chart.figure):
                assert text.get_fontsize() >= layout.font, (name, layout.name, text.get_text())


@pytest.mark.parametrize("bankroll", [None, 300])
def test_the_fan_chart_counts_whole_sessions_draws_the_season_goal_and_ruin_only_with_a_bankroll(
    tool, drawn, tmp_path, bankroll
):
    argv = ["season", "--sessions", 10, "--season-goal", 40, "--check", 0, "--png", tmp_path / "fan.png"]
    argv += [] if bankroll is None else ["--bankroll", bankroll]
    drawing = drawn_by(tool, drawn, *argv)["fan.png"]
    for layout in charts.LAYOUTS:
        chart = drawing(layout=layout)
        svg = chart.svg("fan")
        axes = chart.figure.axes
        assert len(axes) == (1 if bankroll is None else 2)  # the ruin axis only where ruin can happen
        assert ("P(ruin)" in svg) == (bankroll is not None)
        low, high = axes[0].get_xlim()
        ticks = [tick for tick in axes[0].get_xticks() if low <= tick <= high]
        assert len(ticks) >= 3 and all(tick == int(tick) for tick in ticks), ticks
        [goal] = [line for line in axes[0].get_lines() if line.get_label() == "season goal $40.00"]
        assert set(goal.get_ydata()) == {40}
        assert "season goal $40.00" in chart.description


def test_the_odds_picture_calls_its_line_the_target_balance(tool, drawn, tmp_path):
    drawing = drawn_by(tool, drawn, "odds", "--goal", 50, "--png", tmp_path / "odds.png")["odds.png"]
    chart = drawing(layout=charts.WIDE)
    [legend] = chart.figure.axes[0].get_legend_handles_labels()[1:]
    assert "target balance $150.00" in legend and "initial balance $100.00" in legend
    assert not [label for label in legend if label.startswith("goal")]
    assert "goal $50.00" in chart.figure.get_suptitle()  # the title's goal is the profit asked for


def test_the_svg_keeps_its_text_names_what_it_shows_and_owns_its_ids(tool, drawn, tmp_path):
    drawing = drawn_by(tool, drawn, "odds", "--seed", 1, "--png", tmp_path / "odds.png")["odds.png"]
    svg = drawing(layout=charts.NARROW).svg("odds-narrow")
    assert svg.startswith('<svg class="chart narrow" viewBox="0 0 331.2 432" width="331.2" height="432" role="img"')
    assert "<text" in svg and ">final balance ($)</text>" in svg  # text as text, not glyph paths
    [title] = re.findall(r'<title id="odds-narrow-title">([^<]*)</title>', svg)
    assert "target balance $110.00" in title and "10,000 simulated sessions" in title and "likeliest" in title
    ids = re.findall(r' id="([^"]+)"', svg)
    assert len(ids) == len(set(ids)) and all(name.startswith("odds-narrow-") for name in ids)
    used = re.findall(r'url\(#([^)]+)\)|href="#([^"]+)"', svg)
    assert used and {a or b for a, b in used} <= set(ids)
    assert not re.search(r"https?:|<\?xml|<!DOCTYPE|<metadata|<style", svg)
