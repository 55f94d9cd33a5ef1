"""The help formatter of every parser: argparse's own, with the terminal's
width found without `shutil`. argparse makes a formatter for each argument
it is given, to check it, and its own formatter imports `shutil` (and with
it the archive modules) for the width: a cost every command would pay at
start-up for a help text it seldom prints."""

from __future__ import annotations

import argparse
import os
import sys


def terminal_columns() -> int:
    """The columns `shutil.get_terminal_size()` reports: $COLUMNS when it is
    a positive number, else the terminal's on stdout, else 80."""
    try:
        columns = int(os.environ.get("COLUMNS", "0"))
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns or 80


class HelpFormatter(argparse.HelpFormatter):
    def __init__(self, prog: str, indent_increment: int = 2, max_help_position: int = 24, width: int | None = None):
        if width is None:
            width = terminal_columns() - 2  # as argparse leaves two columns free
        super().__init__(prog, indent_increment, max_help_position, width)
