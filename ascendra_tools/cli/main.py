"""The parser and `main`: every command module's options under one program,
its sections through the one renderer, one line and exit code 2 for a usage
error, SIGTERM handled as Ctrl-C is, and on a closed pipe a quiet run to its end,
every file written.

Start-up is kept to the parser: a command's module (with the engine, mail or
pictures it uses) is imported when that command is looked up, the version
when --version is asked, the renderer when a command runs.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Callable, Iterator, Mapping

from . import errors
from .commands import COMMANDS, command_module
from .help_format import HelpFormatter

PROG = "ascendra"

EPILOG = f"""\
exit codes: {errors.OK} done, {errors.FAILED} failed, {errors.USAGE} usage error, \
{errors.NOT_DELIVERED} session played but its report e-mail not delivered, {errors.INTERRUPTED} interrupted, \
{errors.BROKEN_PIPE} the output's pipe closed (every file still written).
{errors.TERMINATED} terminated (SIGTERM).
Without a command: odds, optimal and play with their defaults (the demo command)."""


class _Parser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs) -> None:
        kwargs.setdefault("allow_abbrev", False)  # only the names that --help lists
        kwargs.setdefault("formatter_class", HelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str):  # one line, no usage block: exit code 2 from main
        raise errors.UsageError(message)


class _Version(argparse.Action):
    """--version: the installed version, read only when asked (reading the
    package's metadata costs more than the rest of start-up)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None) -> None:
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        from importlib import metadata

        try:
            version = metadata.version("ascendra")
        except metadata.PackageNotFoundError:
            version = "unknown"
        print(f"{parser.prog} {version}")
        parser.exit()


class _Parsers(Mapping):
    """Command name -> its parser, made by `make(name)` the first time the
    name is looked up; `in`, iteration and the help's listing make none."""

    def __init__(self, make: Callable[[str], argparse.ArgumentParser]) -> None:
        self._make = make
        self._parsers: dict[str, argparse.ArgumentParser | None] = {}

    def add(self, name: str) -> None:
        self._parsers[name] = None

    def __getitem__(self, name: str) -> argparse.ArgumentParser:
        parser = self._parsers[name]
        if parser is None:
            parser = self._parsers[name] = self._make(name)
        return parser

    def __contains__(self, name: object) -> bool:
        return name in self._parsers

    def __iter__(self) -> Iterator[str]:
        return iter(self._parsers)

    def __len__(self) -> int:
        return len(self._parsers)


class _Commands(argparse._SubParsersAction):
    """COMMAND: every command listed with its line of help at once, its
    parser made (its module imported) when argparse or a caller first looks
    it up in `choices`. It extends argparse's own subparsers action, as the
    one Python release the tool supports has it."""

    def __init__(self, *args, **kwargs) -> None:
        super().__init__(*args, **kwargs)
        # argparse finds the chosen command's parser in _name_parser_map, the
        # mapping that `choices` shows: one lazy mapping serves both.
        self.choices = self._name_parser_map = _Parsers(self._command_parser)

    def add_command(self, name: str, help: str) -> None:
        self._choices_actions.append(self._ChoicesPseudoAction(name, (), help))
        self.choices.add(name)

    def _command_parser(self, name: str) -> argparse.ArgumentParser:
        module = command_module(name)
        sub = self._parser_class(
            prog=f"{PROG} {name}",
            description=module.DESCRIPTION,
            parents=[*module.parents(), traceback_parent()],
            epilog=EPILOG,
        )
        module.add_arguments(sub)
        sub.set_defaults(run=module.run)
        return sub


def traceback_parent() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(add_help=False, formatter_class=HelpFormatter)
    # SUPPRESS: the value given before the subcommand is not overwritten by
    # the subcommand's default.
    parser.add_argument(
        "--traceback",
        action="store_true",
        default=argparse.SUPPRESS,
        help="show the Python traceback of an unexpected error",
    )
    return parser


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="The Ascendra strategy end to end on the simulated host: the real "
        "compiled modules run inside a simulated host application.",
        epilog=EPILOG,
        parents=[traceback_parent()],
    )
    parser.add_argument("--version", action=_Version, help="show the version and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser, action=_Commands)
    for name, help in COMMANDS.items():
        commands.add_command(name, help)
    return parser


def _host_error(name: str) -> type[Exception]:
    # Imported when an error is matched against it, not at start-up: a
    # command that can raise one has imported the host already, and
    # otherwise only a failing run pays for the import.
    from ascendra_tools.host import session

    return getattr(session, name)


def _quiet_stdout() -> None:
    # Python flushes stdout once more at exit; pointed at devnull, that flush
    # cannot fail again on the closed pipe.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


class _Terminated(KeyboardInterrupt):
    """SIGTERM, raised where Ctrl-C would be, so that it is handled as Ctrl-C
    is: every clean-up on the way out runs (the run's private folders, a
    file half written)."""


def _terminate(signum, frame):
    raise _Terminated


def main(argv: list[str] | None = None) -> int:
    try:
        previous = signal.signal(signal.SIGTERM, _terminate)
    except ValueError:  # not the main thread, the only one that takes signals
        return _main(argv)
    try:
        return _main(argv)
    finally:  # a caller's own handler back (None: one set outside Python, which cannot be put back)
        signal.signal(signal.SIGTERM, signal.SIG_DFL if previous is None else previous)


def _main(argv: list[str] | None) -> int:
    parser = build_parser()
    traceback = False
    try:
        try:
            args = parser.parse_args(argv)
            traceback = getattr(args, "traceback", False)
            if args.command is None:
                args = parser.parse_args(["demo"])
                args.traceback = traceback
            from .render import render
            from .terminal import kept_streams

            with kept_streams() as kept:  # every file written, whatever becomes of the output
                status = render(args.run(args), args)
            return kept.exit_code(status, PROG)
        except SystemExit as done:  # --help and --version
            sys.stdout.flush()
            return done.code if isinstance(done.code, int) else errors.OK
    except BrokenPipeError:
        _quiet_stdout()
        return errors.BROKEN_PIPE
    except (errors.UsageError, _host_error("BadForm")) as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return errors.USAGE
    except KeyboardInterrupt as stopped:
        how = "terminated" if isinstance(stopped, _Terminated) else "interrupted"
        print(f"{chr(10) if sys.stderr.isatty() else ''}{PROG}: {how}", file=sys.stderr)
        return errors.TERMINATED if isinstance(stopped, _Terminated) else errors.INTERRUPTED
    except (_host_error("HostMissing"), errors.CommandFailed) as error:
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
