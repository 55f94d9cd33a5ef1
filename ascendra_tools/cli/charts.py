"""The tool's pictures, drawn off screen: the exact final-balance distribution
under the simulated sessions' histogram, the exact bet-count distribution,
the sweep's heat maps and the season's fan chart."""

from __future__ import annotations

import pathlib
from collections.abc import Sequence

from .errors import CommandFailed
from .outputs import PICTURE_EXTRA, picture_format, replacing
from .render import money

SIZE = (8.0, 5.0)  # inches
DPI = 100  # 800 x 500 pixels
MAX_BARS = 80


def _pyplot():
    try:
        import matplotlib
    except ImportError as error:
        raise CommandFailed(f"pictures need matplotlib ({PICTURE_EXTRA}): {error}") from error
    matplotlib.use("Agg")
    matplotlib.rcParams["text.parse_math"] = False  # "$" is a currency sign here
    import matplotlib.pyplot as pyplot

    return pyplot


def _save(figure, pyplot, path: pathlib.Path) -> pathlib.Path:
    # In one step, in the format its suffix names; an OSError is the caller's to keep (`outputs.Writes`).
    try:
        with replacing(path) as new:
            figure.savefig(new.name, dpi=DPI, format=picture_format(path))
    finally:
        pyplot.close(figure)
    return path


def distribution_chart(
    path: pathlib.Path,
    balances: Sequence[float],
    probabilities: Sequence[float],
    simulated: Sequence[float],
    *,
    initial_balance,
    target,
    currency: str,
    title: str,
) -> pathlib.Path:
    """Bars: the exact probability of every final balance. Over them: the
    share of the simulated sessions that ended at each balance."""
    pyplot = _pyplot()
    import numpy

    figure, axes = pyplot.subplots(figsize=SIZE)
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
        axes.bar(
            xs,
            shares,
            width=width,
            fill=False,
            edgecolor="#dd8452",
            linewidth=1.6,
            label=f"share of {len(simulated):,} simulated sessions",
        )
    axes.axvline(target, color="#55a868", linestyle="--", linewidth=1, label=f"goal {money(currency, target)}")
    axes.axvline(
        initial_balance,
        color="grey",
        linestyle=":",
        linewidth=1,
        label=f"initial balance {money(currency, initial_balance)}",
    )
    axes.set_xlabel(f"final balance ({currency})")
    axes.set_ylabel("probability")
    axes.set_title(title, fontsize=10)
    axes.legend(fontsize=8)
    figure.tight_layout()
    return _save(figure, pyplot, path)


def bets_chart(
    path: pathlib.Path,
    laws: dict[str, Sequence[tuple[int, float]]],
    marks: dict[str, float],
    *,
    title: str,
) -> pathlib.Path:
    """Bars: the exact probability of every number of bets, one set per
    rule set (the simulator's, a live table's); dashed lines at `marks`
    (a quantile's name -> its bet count)."""
    pyplot = _pyplot()
    figure, axes = pyplot.subplots(figsize=SIZE)
    colours = ("#4c72b0", "#dd8452")
    for (name, law), colour in zip(laws.items(), colours):
        xs = [n for n, _ in law]
        ps = [p for _, p in law]
        if len(laws) > 1 and colour != colours[0]:
            axes.step(xs, ps, where="mid", color=colour, linewidth=1.4, label=name)
        else:
            axes.bar(xs, ps, width=0.9, color=colour, alpha=0.75, label=name)
    for (name, value), style in zip(marks.items(), (":", "--", ":")):
        axes.axvline(value, color="grey", linestyle=style, linewidth=1, label=f"{name}: {value:g} bets")
    axes.set_xlabel("bets in the session")
    axes.set_ylabel("probability")
    axes.set_title(title, fontsize=10)
    axes.legend(fontsize=8)
    figure.tight_layout()
    return _save(figure, pyplot, path)


def heat_map(
    path: pathlib.Path,
    values: list[list[float | None]],
    playable: list[list[bool]],
    rows: Sequence[str],
    columns: Sequence[str],
    best: tuple[int, int] | None,
    *,
    title: str,
    label: str,
) -> pathlib.Path:
    """One objective over base units (rows) x stop counts (columns): cells
    that cannot play are hatched, the best playable cell is outlined."""
    import math

    pyplot = _pyplot()
    figure, axes = pyplot.subplots(figsize=SIZE)
    grid = [[math.nan if value is None else value for value in row] for row in values]
    image = axes.imshow(grid, aspect="auto", cmap="viridis", origin="lower")
    figure.colorbar(image, ax=axes, label=label)
    for i, row in enumerate(playable):
        for j, ok in enumerate(row):
            if not ok:
                axes.add_patch(
                    pyplot.Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False, hatch="///", edgecolor="white", linewidth=0)
                )
    if best is not None:
        i, j = best
        axes.add_patch(pyplot.Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False, edgecolor="red", linewidth=2.5))
        axes.plot(j, i, marker="*", color="red", markersize=12)
    axes.set_xticks(range(len(columns)), columns)
    axes.set_yticks(range(len(rows)), rows)
    axes.set_xlabel("stop count (wins in a row)")
    axes.set_ylabel("base unit")
    axes.set_title(title, fontsize=10)
    figure.tight_layout()
    return _save(figure, pyplot, path)


def fan_chart(path: pathlib.Path, steps, *, currency: str, title: str) -> pathlib.Path:
    """The running total of a season over session number: its 5-95% and
    25-75% bands and its median, and on a second axis the probability that
    the bankroll has stopped the season by then."""
    pyplot = _pyplot()
    figure, axes = pyplot.subplots(figsize=SIZE)
    xs = [step.session for step in steps]

    def band(level):
        return [step.quantiles[level] for step in steps]

    axes.fill_between(xs, band(5), band(95), color="#4c72b0", alpha=0.18, label="5% to 95%")
    axes.fill_between(xs, band(25), band(75), color="#4c72b0", alpha=0.35, label="25% to 75%")
    axes.plot(xs, band(50), color="#4c72b0", linewidth=1.8, label="median")
    axes.axhline(0, color="grey", linestyle=":", linewidth=1)
    axes.set_xlabel("session")
    axes.set_ylabel(f"total profit so far ({currency})")
    ruin = axes.twinx()
    ruin.plot(xs, [100 * step.p_ruin for step in steps], color="#c44e52", linewidth=1.4, label="P(ruin) so far")
    ruin.set_ylabel("P(ruin) so far (%)", color="#c44e52")
    ruin.set_ylim(bottom=0)
    lines, labels = axes.get_legend_handles_labels()
    more, more_labels = ruin.get_legend_handles_labels()
    axes.legend(lines + more, labels + more_labels, fontsize=8, loc="upper left")
    axes.set_title(title, fontsize=10)
    figure.tight_layout()
    return _save(figure, pyplot, path)
