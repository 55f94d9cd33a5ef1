"""The parser and `main`: every command module's options under one program,
its sections through the one renderer, one line and exit code 2 for a usage
error, SIGTERM handled as Ctrl-C is, and on a closed pipe a quiet run to its end,
every file written.

Start-up is kept to the parser: the command's name is split off the command
line before parsing, and only its module (with the engine, mail or pictures
it uses) is imported, the other commands standing in the parser by name and
line of help alone; the version is read when --version is asked, the
renderer imported when a command runs.
"""

from __future__ import annotations

import argparse
import signal
import sys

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


def build_parser(command: str | None = None) -> argparse.ArgumentParser:
    """The program's parser: every command listed with its line of help, and
    `command`'s own options (its module imported) under its name. The other
    commands' parsers are bare: enough for the listing and for argparse to
    know the names, and none of their modules is imported."""
    parser = _Parser(
        prog=PROG,
        description="The Ascendra strategy end to end on the simulated host: the real "
        "compiled modules run inside a simulated host application.",
        epilog=EPILOG,
        parents=[traceback_parent()],
    )
    parser.add_argument("--version", action=_Version, help="show the version and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    for name, help in COMMANDS.items():
        if name == command:
            _add_command(commands, name, help)
        else:
            commands.add_parser(name, help=help)
    return parser


def _add_command(commands, name: str, help: str) -> None:
    module = command_module(name)
    sub = commands.add_parser(
        name,
        help=help,
        prog=f"{PROG} {name}",
        description=module.DESCRIPTION,
        parents=[*module.parents(), traceback_parent()],
        epilog=EPILOG,
    )
    module.add_arguments(sub)
    sub.set_defaults(run=module.run)


def command_named(argv: list[str]) -> str | None:
    """The command that `argv` names, split off before parsing: its first
    word that is not an option, since the program's own options take no
    value. Only a guess at what argparse will find: when it is no command,
    or not the one argparse sees, argparse says what is wrong."""
    return next((word for word in argv if not word.startswith("-")), None)


def parse_arguments(argv: list[str] | None = None) -> argparse.Namespace:
    """`argv` (the command line's by default) parsed; no command is `demo`
    with its defaults (and --traceback when given)."""
    argv = sys.argv[1:] if argv is None else argv
    args = build_parser(command_named(argv)).parse_args(argv)
    if args.command is None:
        traceback = getattr(args, "traceback", False)
        args = build_parser("demo").parse_args(["demo"])
        args.traceback = traceback
    return args


def _host_error(name: str) -> type[Exception]:
    # Imported when an error is matched against it, not at start-up: a
    # command that can raise one has imported the host already, and
    # otherwise only a failing run pays for the import.
    from ascendra_tools.host import session

    return getattr(session, name)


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
    traceback = False
    try:
        try:
            args = parse_arguments(argv)
            traceback = getattr(args, "traceback", False)
            from .render import render
            from .terminal import kept_streams

            with kept_streams() as kept:  # every file written, whatever becomes of the output
                status = render(args.run(args), args)
            return kept.exit_code(status, PROG)
        except SystemExit as done:  # --help and --version
            sys.stdout.flush()
            return done.code if isinstance(done.code, int) else errors.OK
    except BrokenPipeError:
        from .terminal import to_null_device

        # Python flushes stdout once more at exit: at the null device, that
        # flush cannot fail again on the closed pipe.
        to_null_device(sys.stdout)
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
