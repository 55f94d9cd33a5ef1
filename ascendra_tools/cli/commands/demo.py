"""`ascendra demo` (and the bare command): odds, optimal and play in turn,
with their defaults."""

from __future__ import annotations

import pathlib

from .. import options

NAME = "demo"
HELP = "odds, optimal and play with their defaults (the bare command)"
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


def run(args) -> int:
    from ..main import build_parser

    parser = build_parser()
    common = ["--seed", str(args.seed)] if args.seed is not None else []
    common += ["--progress", args.progress]
    status = 0
    for number, (title, argv) in enumerate(
        (
            ("Odds", ["odds", *common]),
            ("Optimal base unit", ["optimal", *common]),
            ("A played session", ["play", "--out", str(args.out), *common]),
        )
    ):
        print(f"{chr(10) if number else ''}== {title} ==", flush=True)
        sub = parser.parse_args(argv)
        status = sub.run(sub)
        if status:
            return status
    return status
