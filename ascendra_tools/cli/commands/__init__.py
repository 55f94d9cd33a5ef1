"""The tool's commands, one module each.

A command module defines NAME, HELP, DESCRIPTION, `parents()` (the shared
option groups it takes, from `options`), `add_arguments(parser)` for its own
options, and `run(args)`, which yields the answer's sections (`render.Section`
dataclasses) as they exist and prints nothing itself. Adding a command is
adding a module here and its name to COMMANDS.
"""

from __future__ import annotations

import importlib
from types import ModuleType

COMMANDS = ("odds", "optimal", "sweep", "compare", "season", "replay", "play", "install_ui", "uninstall_ui", "demo")


def command_modules() -> list[ModuleType]:
    return [importlib.import_module(f"{__name__}.{name}") for name in COMMANDS]
