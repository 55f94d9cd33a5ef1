"""Rows written as CSV for a spreadsheet (`--csv FILE`)."""

from __future__ import annotations

import pathlib
from collections.abc import Iterable, Sequence

from .errors import CommandFailed


def write_csv(path: pathlib.Path, header: Sequence[str], rows: Iterable[Sequence]) -> pathlib.Path:
    import csv  # only for --csv, not at every command's start

    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "w", newline="", encoding="utf-8") as stream:
            writer = csv.writer(stream)
            writer.writerow(header)
            for row in rows:
                writer.writerow(["" if value is None else value for value in row])
    except OSError as error:
        raise CommandFailed(f"cannot write {path}: {error.strerror or error}") from None
    return path
