"""The tool's commands, one module each.

COMMANDS names every command with its line in `ascendra --help`; the module
of a command is its name with `_` for `-`. The list is here, not in the
modules, so that `--help` lists the commands without importing one, and a
command imports only its own module (and what that imports).

A command module defines DESCRIPTION, `parents()` (the shared option groups
it takes, from `options`), `add_arguments(parser)` for its own options, and
`run(args)`, which yields the answer's sections (`render.Section`
dataclasses) as they exist and prints nothing itself. Adding a command is
adding a module here and its line to COMMANDS.
"""

from __future__ import annotations

import importlib
from types import ModuleType

COMMANDS = {
    "odds": "success percentage with its interval, and the exact outcome distribution",
    "optimal": "the best base unit among the table's candidates",
    "sweep": "every base unit x stop count: P(success), P(profit), expected profit",
    "compare": "this strategy against flat betting, loss doubling and bold play, exactly",
    "season": "many sessions back to back from one bankroll: ruin, the total's spread, the hours it takes",
    "report": "one self-contained HTML page: the answer in plain words, then odds, compare, sweep and season",
    "app": "the report's answers in a local browser page, updated as the settings change",
    "replay": "a recorded history of winning numbers, played by the simulator and live",
    "play": "one live session on the virtual table, with its report and curve",
    "install-ui": "install the strategy into a host web folder (or into a sample one)",
    "uninstall-ui": "remove the strategy from a host web folder",
    "demo": "odds, optimal and play with their defaults (the bare command)",
}


def command_module(name: str) -> ModuleType:
    """The module of the command `name` (a key of COMMANDS), imported now."""
    return importlib.import_module(f"{__name__}.{name.replace('-', '_')}")
