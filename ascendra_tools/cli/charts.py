"""The tool's pictures, drawn off screen: the exact final-balance distribution
under the simulated sessions' histogram, the exact bet-count distribution,
the sweep's heat maps and the season's fan chart.

Each chart function draws one picture in a `Layout` and returns a `Chart`:
its SVG text, for a page (the text stays text, sized in CSS pixels at the
picture's own width, so a page that shows it at that width or wider never
shows a label below the layout's font size), and its PNG file. `WIDE` is the
commands' PNG (800 x 500 pixels) and a wide page's picture; `NARROW` is the
same picture for a phone's screen, its legend below the plot. Each chart
also says in words what it shows (`description`), for its text alternative."""

from __future__ import annotations

import dataclasses
import functools
import math
import pathlib
import re
from collections.abc import Callable, Sequence

from .errors import CommandFailed
from .outputs import PICTURE_EXTRA, picture_format, replacing
from .render import exact_percent, money, plural

DPI = 100  # a PNG's pixels per inch; an SVG has 72 units (CSS pixels) an inch, as points
SVG_UNITS = 72
MAX_BARS = 80
# Text on white: each at least 4.5:1 against it.
INK = "#1d232b"
RUIN = "#b3363b"


@dataclasses.dataclass(frozen=True)
class Layout:
    """A picture's size and type: `font` is its smallest text, in points,
    which its SVG draws in as many CSS pixels."""

    name: str
    size: tuple[float, float]  # inches
    font: float
    title: float
    legend_below: bool
    ticks: int  # at most this many ticks on a number axis


WIDE = Layout("wide", (8.0, 5.0), 11.0, 12.0, False, 9)  # 576 x 360 in an SVG, 800 x 500 pixels in a PNG
NARROW = Layout("narrow", (4.6, 6.0), 11.5, 11.5, True, 5)  # 331 x 432: a 390 px screen, less the page's margins
LAYOUTS = (WIDE, NARROW)


class Chart:
    """One drawn picture in its layout, and what it shows in words."""

    def __init__(self, figure, description: str, layout: Layout) -> None:
        self.figure = figure
        self.description = description
        self.layout = layout

    def svg(self, name: str) -> str:
        """The picture as an `<svg>` element to put inside an HTML page: its
        ids start with `name` (unique on the page), its width and height are
        in CSS pixels, its text stays text, and its text alternative is its
        description (`role="img"`, named by its `<title>`)."""
        import io

        buffer = io.StringIO()
        with _matplotlib().rc_context({**_style(self.layout), "svg.fonttype": "none", "svg.hashsalt": name}):
            self.figure.savefig(buffer, format="svg", metadata={"Date": None})
        return _inline_svg(buffer.getvalue(), name, self.description, self.layout)

    def save_png(self, path: pathlib.Path) -> pathlib.Path:
        # Ticks are made as the picture is drawn: in the layout's type too.
        with _matplotlib().rc_context(_style(self.layout)):
            return _save(self.figure, path)


def _inline_svg(text: str, name: str, description: str, layout: Layout) -> str:
    from html import escape

    text = text[text.index("<svg") :]
    text = re.sub(r"\s*<metadata>.*?</metadata>", "", text, flags=re.S)
    text = re.sub(r"\s*<style type=\"text/css\">.*?</style>", "", text, flags=re.S)
    text = re.sub(r' id="([^"]+)"', rf' id="{name}-\1"', text)
    text = re.sub(r"url\(#([^)]+)\)", rf"url(#{name}-\1)", text)
    text = re.sub(r'xlink:href="#([^"]+)"', rf'href="#{name}-\1"', text).replace("xlink:href=", "href=")
    head, rest = text.split(">", 1)
    width, height = (float(v) for v in re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"', head).groups())
    root = (
        f'<svg class="chart {layout.name}" viewBox="0 0 {width:g} {height:g}" width="{width:g}" '
        f'height="{height:g}" role="img" aria-labelledby="{name}-title" stroke-linejoin="round" stroke-linecap="butt"'
    )
    return f'{root}>\n <title id="{name}-title">{escape(description)}</title>{rest}'


def _save(figure, path: pathlib.Path) -> pathlib.Path:
    # In one step, in the format its suffix names; an OSError is the caller's to keep (`outputs.Writes`).
    with replacing(path) as new:
        figure.savefig(new.name, dpi=DPI, format=picture_format(path))
    return path


def save_png(path: pathlib.Path, drawing: Callable[..., Chart]) -> pathlib.Path:
    """A command's picture file: `drawing` (a chart function with its data)
    drawn wide, into the PNG file `path`."""
    return drawing(layout=WIDE).save_png(path)


def _matplotlib():
    try:
        import matplotlib
        import matplotlib.figure
    except ImportError as error:
        raise CommandFailed(f"pictures need matplotlib ({PICTURE_EXTRA}): {error}") from error
    return matplotlib


def _figure(layout: Layout):
    """An empty figure in `layout`, with the layout's type sizes; no pyplot,
    so that nothing global holds it and pictures can be drawn side by side."""
    matplotlib = _matplotlib()
    return matplotlib.figure.Figure(figsize=layout.size, layout="constrained")


def _style(layout: Layout) -> dict:
    """The type of a layout: every text at least its font size, dark on
    white, "$" a currency sign and not the start of math."""
    return {
        "text.parse_math": False,
        "font.family": "sans-serif",
        "font.sans-serif": ["DejaVu Sans"],
        "font.size": layout.font,
        "axes.titlesize": layout.title,
        "axes.labelsize": layout.font,
        "xtick.labelsize": layout.font,
        "ytick.labelsize": layout.font,
        "legend.fontsize": layout.font,
        "text.color": INK,
        "axes.labelcolor": INK,
        "xtick.color": INK,
        "ytick.color": INK,
        "axes.edgecolor": INK,
    }


def _styled(draw):
    """A chart function run in the type of its layout (`layout=`, WIDE by default)."""

    @functools.wraps(draw)
    def styled(*args, layout: Layout = WIDE, **kwargs) -> Chart:
        with _matplotlib().rc_context(_style(layout)):
            return draw(*args, layout=layout, **kwargs)

    return styled


def _wrapped(text: str, size: float, width: float) -> str:
    """`text` with its lines broken between words so that none is wider than
    `width` points at `size` points (as the picture's own font measures it)."""
    from matplotlib import font_manager

    font = font_manager.get_font(font_manager.findfont(font_manager.FontProperties(family="DejaVu Sans")))
    font.set_size(size, SVG_UNITS)  # at 72 dots an inch a dot is a point

    def fits(line: str) -> bool:
        font.set_text(line, 0.0)
        return font.get_width_height()[0] / 64 <= width  # in 64ths of a dot

    lines = []
    for paragraph in text.split("\n"):
        line = ""
        for word in paragraph.split(" "):
            longer = f"{line} {word}" if line else word
            if line and not fits(longer):
                lines.append(line)
                longer = word
            line = longer
        lines.append(line)
    return "\n".join(lines)


def _title(figure, title: str, layout: Layout) -> None:
    # Centred on the figure, not on the plot beside its axis labels, and no wider than the figure less a
    # margin: a title never reaches the edges.
    figure.suptitle(_wrapped(title, layout.title, 0.94 * layout.size[0] * SVG_UNITS), fontsize=layout.title)


def _legend(figure, axes, layout: Layout, handles=None, labels=None) -> None:
    if handles is None:
        handles, labels = axes.get_legend_handles_labels()
    if layout.legend_below:
        figure.legend(handles, labels, loc="outside lower center", ncols=1, frameon=False)
    else:
        axes.legend(handles, labels)


def _thin_ticks(axes, layout: Layout, *, integer_x: bool = False) -> None:
    from matplotlib.ticker import MaxNLocator

    axes.xaxis.set_major_locator(MaxNLocator(layout.ticks, integer=integer_x, steps=[1, 2, 5, 10]))
    axes.yaxis.set_major_locator(MaxNLocator(layout.ticks))


@_styled
def distribution_chart(
    balances: Sequence[float],
    probabilities: Sequence[float],
    simulated: Sequence[float],
    *,
    initial_balance,
    target,
    currency: str,
    title: str,
    layout: Layout = WIDE,
) -> Chart:
    """Bars: the exact probability of every final balance. Over them: the
    share of the simulated sessions that ended at each balance; lines at the
    target balance (the initial balance plus the goal) and the initial balance."""
    import numpy

    figure = _figure(layout)
    axes = figure.subplots()
    values = sorted(set(balances) | set(simulated))
    if len(values) > MAX_BARS:
        # Too many balances for a bar each: the same bins for both.
        edges = numpy.linspace(values[0], values[-1], MAX_BARS + 1)
        xs = (edges[:-1] + edges[1:]) / 2
        width = 0.9 * (edges[1] - edges[0])
        exact = numpy.histogram(balances, edges, weights=probabilities)[0]
        shares = numpy.histogram(simulated, edges)[0] / max(1, len(simulated))
    else:
        gaps = [b - a for a, b in zip(values, values[1:])]
        width = 0.8 * min(gaps) if gaps else 1.0
        xs, exact = list(balances), list(probabilities)
        counts = dict.fromkeys(balances, 0)
        for balance in simulated:
            counts[balance] = counts.get(balance, 0) + 1
        shares = [counts.get(x, 0) / max(1, len(simulated)) for x in xs]
        extra = sorted(set(counts) - set(balances))  # none when the books agree with the walk
        xs, exact = xs + extra, exact + [0.0] * len(extra)
        shares = shares + [counts[x] / max(1, len(simulated)) for x in extra]
    axes.bar(xs, exact, width=width, color="#4c72b0", alpha=0.75, label="exact probability")
    if simulated:
        share = f"share of {plural(len(simulated), 'simulated session')}"
        axes.bar(xs, shares, width=width, fill=False, edgecolor="#dd8452", linewidth=1.6, label=share)
    target_words = f"target balance {money(currency, target)}"
    axes.axvline(target, color="#2f7d46", linestyle="--", linewidth=1.2, label=target_words)
    start_words = f"initial balance {money(currency, initial_balance)}"
    axes.axvline(initial_balance, color="grey", linestyle=":", linewidth=1.2, label=start_words)
    axes.set_xlabel(f"final balance ({currency})")
    axes.set_ylabel("probability")
    _thin_ticks(axes, layout)
    _title(figure, title, layout)
    _legend(figure, axes, layout)
    likeliest = max(range(len(balances)), key=lambda i: probabilities[i]) if balances else None
    words = "Bar chart of the final balance of one session: the exact probability of each of "
    words += plural(len(balances), "final balance")
    if likeliest is not None:
        words += (
            f", from {money(currency, min(balances))} to {money(currency, max(balances))}; the likeliest is "
            f"{money(currency, balances[likeliest])}, with {exact_percent(100 * probabilities[likeliest], 2)}"
        )
    if simulated:
        words += f". Outlined over the bars: the {share} at each balance"
    words += f". A dashed line marks the {target_words}, a dotted one the {start_words}."
    return Chart(figure, words, layout)


@_styled
def bets_chart(
    laws: dict[str, Sequence[tuple[int, float]]],
    marks: dict[str, float],
    *,
    title: str,
    layout: Layout = WIDE,
) -> Chart:
    """Bars: the exact probability of every number of bets, one set per
    rule set (the simulator's, a live table's); dashed lines at `marks`
    (a quantile's name -> its bet count)."""
    figure = _figure(layout)
    axes = figure.subplots()
    colours = ("#4c72b0", "#dd8452")
    for (name, law), colour in zip(laws.items(), colours):
        xs = [n for n, _ in law]
        ps = [p for _, p in law]
        if len(laws) > 1 and colour != colours[0]:
            axes.step(xs, ps, where="mid", color=colour, linewidth=1.4, label=name)
        else:
            axes.bar(xs, ps, width=0.9, color=colour, alpha=0.75, label=name)
    for (name, value), style in zip(marks.items(), (":", "--", ":")):
        axes.axvline(value, color="grey", linestyle=style, linewidth=1, label=f"{name}: {plural(round(value), 'bet')}")
    axes.set_xlabel("bets in the session")
    axes.set_ylabel("probability")
    _thin_ticks(axes, layout, integer_x=True)
    _title(figure, title, layout)
    _legend(figure, axes, layout)
    counts = [n for law in laws.values() for n, _ in law]
    words = "Bar chart of the number of bets in one session: the exact probability of each count"
    if counts:
        words += f", from {plural(min(counts), 'bet')} to {plural(max(counts), 'bet')}"
    words += f", under {' and '.join(laws)}"
    if marks:
        lines = (f"{name} ({plural(round(value), 'bet')})" for name, value in marks.items())
        words += "; lines at the " + ", ".join(lines)
    return Chart(figure, words + ".", layout)


@_styled
def heat_map(
    values: list[list[float | None]],
    playable: list[list[bool]],
    rows: Sequence[str],
    columns: Sequence[str],
    best: tuple[int, int] | None,
    *,
    title: str,
    label: str,
    words: Callable[[float], str] = "{:g}".format,
    layout: Layout = WIDE,
) -> Chart:
    """One objective over base units (rows) x stop counts (columns): cells
    that cannot play are hatched, the best playable cell is outlined;
    `words` writes a value for the description."""
    from matplotlib.patches import Rectangle

    figure = _figure(layout)
    axes = figure.subplots()
    grid = [[math.nan if value is None else value for value in row] for row in values]
    image = axes.imshow(grid, aspect="auto", cmap="viridis", origin="lower", interpolation="nearest")
    below = layout.legend_below
    figure.colorbar(image, ax=axes, label=label, location="bottom" if below else "right")
    for i, row in enumerate(playable):
        for j, ok in enumerate(row):
            if not ok:
                axes.add_patch(Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False, hatch="///", edgecolor="white", lw=0))
    if best is not None:
        i, j = best
        axes.add_patch(Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False, edgecolor="red", linewidth=2.5))
        axes.plot(j, i, marker="*", color="red", markersize=12)
    axes.set_xticks(range(len(columns)), columns)
    axes.set_yticks(range(len(rows)), rows)
    if len(columns) > 2 * layout.ticks:  # every other stop count: the labels must not run into each other
        for tick in axes.xaxis.get_major_ticks()[1::2]:
            tick.label1.set_visible(False)
    axes.set_xlabel("stop count (wins in a row)")
    axes.set_ylabel("base unit")
    _title(figure, title, layout)
    known = [value for row in values for value in row if value is not None]
    text = (
        f"Heat map of {label} over {plural(len(rows), 'base unit')} ({rows[0]} to {rows[-1]}, bottom to top) "
        f"by {plural(len(columns), 'stop count')} ({columns[0]} to {columns[-1]}, left to right)"
    )
    if known:
        text += f": from {words(min(known))} to {words(max(known))}"
    if best is not None:
        i, j = best
        text += f"; the best playable cell, outlined: base unit {rows[i]}, stop {columns[j]}, {words(values[i][j])}"
    closed = sum(not ok for row in playable for ok in row)
    if closed:
        text += f"; {plural(closed, 'cell')} hatched: cannot play at the table"
    return Chart(figure, text + ".", layout)


@_styled
def fan_chart(
    steps,
    *,
    currency: str,
    title: str,
    bankroll=None,
    season_goal=None,
    layout: Layout = WIDE,
) -> Chart:
    """The running total of a season over session number: its 5-95% and
    25-75% bands and its median, the season's goal when it has one, and,
    with a bankroll (only a bankroll can be ruined), on a second axis the
    probability that the bankroll has stopped the season by then."""
    figure = _figure(layout)
    axes = figure.subplots()
    xs = [step.session for step in steps]

    def band(level):
        return [step.quantiles[level] for step in steps]

    axes.fill_between(xs, band(5), band(95), color="#4c72b0", alpha=0.18, label="5% to 95%")
    axes.fill_between(xs, band(25), band(75), color="#4c72b0", alpha=0.35, label="25% to 75%")
    axes.plot(xs, band(50), color="#4c72b0", linewidth=1.8, label="median")
    axes.axhline(0, color="grey", linestyle=":", linewidth=1)
    if season_goal is not None:
        goal_words = f"season goal {money(currency, season_goal)}"
        axes.axhline(season_goal, color="#2f7d46", linestyle="--", linewidth=1.2, label=goal_words)
    axes.set_xlabel("session")
    axes.set_ylabel(f"total profit so far ({currency})")
    _thin_ticks(axes, layout, integer_x=True)
    handles, labels = axes.get_legend_handles_labels()
    if bankroll is not None:
        ruin = axes.twinx()
        ruin.plot(xs, [100 * step.p_ruin for step in steps], color=RUIN, linewidth=1.4, label="P(ruin) so far")
        ruin.set_ylabel("P(ruin) so far (%)", color=RUIN)
        ruin.tick_params(axis="y", colors=RUIN)
        ruin.set_ylim(bottom=0)
        more, more_labels = ruin.get_legend_handles_labels()
        handles, labels = handles + more, labels + more_labels
    _title(figure, title, layout)
    if layout.legend_below:
        _legend(figure, axes, layout, handles, labels)
    else:
        axes.legend(handles, labels, loc="upper left")
    last = steps[-1]
    text = (
        f"Fan chart of the season's total profit over {plural(last.session, 'session')}: after the last, "
        f"the median is {money(currency, last.quantiles[50])}, 90 of 100 seasons lie between "
        f"{money(currency, last.quantiles[5])} and {money(currency, last.quantiles[95])}, and half between "
        f"{money(currency, last.quantiles[25])} and {money(currency, last.quantiles[75])}"
    )
    if season_goal is not None:
        text += f"; a dashed line marks the {goal_words}"
    if bankroll is not None:
        text += (
            f"; on the right axis, the chance that the bankroll of {money(currency, bankroll)} has stopped the "
            f"season, {exact_percent(100 * last.p_ruin, 2)} by the end"
        )
    return Chart(figure, text + ".", layout)
