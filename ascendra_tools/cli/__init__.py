"""`ascendra`: the strategy end to end on the simulated host.

    ascendra odds          success percentage with its 95% interval, then the exact distribution of one session
    ascendra optimal       the module's search for the best base unit, every candidate with its figures
    ascendra sweep         base units x stop counts: P(goal), P(profit) and expected profit per cell
    ascendra compare       this strategy against flat betting, loss doubling and bold play, exactly
    ascendra season        sessions back to back from one bankroll, exactly: ruin, the total's spread, the hours
    ascendra report        one self-contained HTML page: the answer in words, then odds, compare, sweep and season
    ascendra replay FILE   a recorded history of winning numbers, played by the simulator and live
    ascendra play          one live session on the virtual table, its report e-mail and balance curve
    ascendra install-ui    install the strategy into a host web folder (or write a sample one)
    ascendra uninstall-ui  remove what install-ui added
    ascendra demo          odds, optimal and play, with their defaults (also the bare `ascendra`)

The real compiled modules run inside the simulated host; the tool plays the
host around them (`ascendra_tools.host`) and takes its exact figures from
`ascendra_tools.exact`. Here: `main` parses, `options` holds the shared
options and checks, `commands/` one module per command, each yielding its
answer as dataclass sections that `render` prints as text or JSON; nothing
that computes prints.
"""

from .main import PROG, build_parser, main, parse_arguments

__all__ = ["PROG", "REPETITION", "build_parser", "main", "parse_arguments"]


def __getattr__(name: str):
    # The options import the engine: loaded when REPETITION is asked for, not
    # by the console script's `from ascendra_tools.cli import main`.
    if name == "REPETITION":
        from .options import REPETITION

        return REPETITION
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
