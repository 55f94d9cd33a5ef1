"""Rows written as CSV for a spreadsheet (`--csv FILE`)."""

from __future__ import annotations

import pathlib
from collections.abc import Iterable, Sequence


def write_csv(path: pathlib.Path, header: Sequence[str], rows: Iterable[Sequence]) -> pathlib.Path:
    """Writes the rows; an OSError is the caller's to keep (`outputs.Writes`)."""
    import csv  # only for --csv, not at every command's start

    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w", newline="", encoding="utf-8") as stream:
        writer = csv.writer(stream)
        writer.writerow(header)
        for row in rows:
            writer.writerow(["" if value is None else value for value in row])
    return path
