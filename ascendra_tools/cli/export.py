"""Rows written as CSV for a spreadsheet (`--csv FILE`)."""

from __future__ import annotations

from collections.abc import Iterable, Sequence

from .outputs import replacing

TYPE_CHECKING = False  # pathlib for the annotations alone, as in cli/options.py
if TYPE_CHECKING:
    import pathlib


def write_csv(path: pathlib.Path, header: Sequence[str], rows: Iterable[Sequence]) -> pathlib.Path:
    """Writes the rows as they come (a generator may play what they hold),
    in one step: a run stopped midway leaves the old file. An OSError is the
    caller's to keep (`outputs.Writes`)."""
    import csv  # only for --csv, not at every command's start

    with replacing(path) as new, open(new.name, "w", newline="", encoding="utf-8") as stream:
        writer = csv.writer(stream)
        writer.writerow(header)
        for row in rows:
            writer.writerow(["" if value is None else value for value in row])
    return path


def write_season_csv(path: pathlib.Path, steps) -> pathlib.Path:
    """A season session by session: the chance each is played, of ruin and
    of the season's goal by then, and the running total's quantiles."""
    levels = sorted(steps[0].quantiles) if steps else []
    header = ("session", "p_played", "p_ruin", "p_season_goal", *(f"total_q{level}" for level in levels))
    rows = (
        (s.session, repr(s.p_played), repr(s.p_ruin), repr(s.p_goal), *(s.quantiles[level] for level in levels))
        for s in steps
    )
    return write_csv(path, header, rows)
