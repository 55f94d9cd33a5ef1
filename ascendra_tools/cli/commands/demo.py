"""`ascendra demo` (and the bare command): odds, optimal and play in turn,
with their defaults."""

from __future__ import annotations

import pathlib

from .. import options
from ..render import Note

DESCRIPTION = "Runs odds, optimal and play in turn with their defaults, as `bash scripts/demo.sh` does."


def parents():
    return [options.run_parent(json_output=False)]


def add_arguments(parser) -> None:
    parser.add_argument(
        "--out",
        type=pathlib.Path,
        default=options.DEFAULTS["out"],
        metavar="DIR",
        help=f"folder for the played session's report and picture (default {options.DEFAULTS['out']})",
    )


def run(args):
    from ..main import parse_arguments
    from .play import check_before_play

    common = ["--seed", str(args.seed)] if args.seed is not None else []
    common += ["--progress", args.progress]
    steps = [
        ("Odds", ["odds", *common]),
        ("Optimal base unit", ["optimal", *common]),
        ("A played session", ["play", "--out", str(args.out), *common]),
    ]
    commands = [(title, parse_arguments(argv)) for title, argv in steps]
    check_before_play(commands[-1][1])  # its folder and mail settings, before the first command's work
    for number, (title, sub) in enumerate(commands):
        yield Note(f"{chr(10) if number else ''}== {title} ==")
        status = 0
        for section in sub.run(sub):
            yield section
            status = section.exit_code() or status
        if status:
            return
