"""The parser and `main`: every command module's options under one program,
its sections through the one renderer, one line and exit code 2 for a usage
error, and a quiet end on a closed pipe."""

from __future__ import annotations

import argparse
import os
import sys
from importlib import metadata

from ascendra_tools.host.session import BadForm, HostMissing

from . import errors, options
from .commands import command_modules
from .render import render

PROG = "ascendra"

EPILOG = f"""\
exit codes: {errors.OK} done, {errors.FAILED} failed, {errors.USAGE} usage error, \
{errors.NOT_DELIVERED} session played but its report e-mail not delivered, {errors.INTERRUPTED} interrupted.
Without a command: odds, optimal and play with their defaults (the demo command)."""


class _Parser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs) -> None:
        kwargs.setdefault("allow_abbrev", False)  # only the names that --help lists
        super().__init__(*args, **kwargs)

    def error(self, message: str):  # one line, no usage block: exit code 2 from main
        raise errors.UsageError(message)


def _version() -> str:
    try:
        return metadata.version("ascendra")
    except metadata.PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="The Ascendra strategy end to end on the simulated host: the real "
        "compiled modules run inside a simulated host application.",
        epilog=EPILOG,
        parents=[options.traceback_parent()],
    )
    parser.add_argument(
        "--version", action="version", version=f"%(prog)s {_version()}", help="show the version and exit"
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    for module in command_modules():
        sub = commands.add_parser(
            module.NAME,
            help=module.HELP,
            description=module.DESCRIPTION,
            parents=[*module.parents(), options.traceback_parent()],
            epilog=EPILOG,
        )
        module.add_arguments(sub)
        sub.set_defaults(run=module.run)
    return parser


def _quiet_stdout() -> None:
    # Python flushes stdout once more at exit; pointed at devnull, that flush
    # cannot fail again on the closed pipe.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    traceback = False
    try:
        try:
            args = parser.parse_args(argv)
            traceback = getattr(args, "traceback", False)
            if args.command is None:
                args = parser.parse_args(["demo"])
                args.traceback = traceback
            return render(args.run(args), args)
        except SystemExit as done:  # --help and --version
            sys.stdout.flush()
            return done.code if isinstance(done.code, int) else errors.OK
    except BrokenPipeError:
        _quiet_stdout()
        return errors.FAILED
    except (errors.UsageError, BadForm) as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return errors.USAGE
    except KeyboardInterrupt:
        print(f"{chr(10) if sys.stderr.isatty() else ''}{PROG}: interrupted", file=sys.stderr)
        return errors.INTERRUPTED
    except (HostMissing, errors.CommandFailed) as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return getattr(error, "code", errors.FAILED)
    except MemoryError:
        if traceback:
            raise
        print(f"{PROG}: out of memory (run with --traceback for details)", file=sys.stderr)
        return errors.FAILED
    except Exception as error:
        if traceback:
            raise
        print(f"{PROG}: {type(error).__name__}: {error} (run with --traceback for details)", file=sys.stderr)
        return errors.FAILED
