"""The statistics window's balance curve, drawn to a PNG file.

Drawn with matplotlib's Agg canvas directly (no pyplot, no GUI backend), so it
works on a machine without a display and leaves no global figure state.
"""

from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

WIDTH, HEIGHT = 960, 540  # pixels of the picture written
_DPI = 100


def draw(path, spins, balances, title, strategy, initial_balance=None):
    """Writes the curve of `balances` over `spins` (lists of equal length) to
    the PNG file `path`, with the starting balance as a reference line."""
    if len(spins) != len(balances):
        raise ValueError("spins and balances differ in length")
    figure = Figure(figsize=(WIDTH / _DPI, HEIGHT / _DPI), dpi=_DPI)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    axes.plot(
        spins,
        balances,
        color="#2f6db5",
        marker="o" if len(spins) <= 60 else None,
        markersize=4,
        linewidth=1.8,
        label="balance",
    )
    if initial_balance is not None:
        axes.axhline(
            initial_balance, color="#888888", linestyle="--", linewidth=1, label=f"starting balance {initial_balance}"
        )
    if spins:
        axes.annotate(
            f"{balances[-1]}", (spins[-1], balances[-1]), textcoords="offset points", xytext=(6, 6), fontsize=9
        )
    axes.set_title(f"{title} — {strategy}")
    axes.set_xlabel("spin")
    axes.set_ylabel("balance")
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best", fontsize=9)
    figure.tight_layout()
    figure.savefig(path, format="png")
