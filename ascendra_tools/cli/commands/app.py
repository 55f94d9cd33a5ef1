"""`ascendra app`: the player's questions answered live in a browser page,
as the settings change. A local server (extra `app`) on 127.0.0.1, its
address with a random token printed and opened in the browser; Ctrl-C
stops it."""

from __future__ import annotations

from .. import options
from ..errors import UsageError
from ..render import Note

DESCRIPTION = (
    "Starts a local web server on 127.0.0.1 and opens its page in the browser: one form with the settings "
    "(the amounts, the bet option and stop count, the table, the season, the systems to compare), each "
    "checked as the command line checks it, and the report's answers updated as a setting changes: the "
    "answer in plain words, the exact odds of one session, the comparison, the base unit x stop count heat "
    "map (a click on a cell sets both) and the season. The module's own 10000-session estimate and the "
    "checks on the virtual table run when asked for; the page can be saved as the report page. The "
    "address printed carries a token that every request needs. Ctrl-C stops the server."
)
EXTRA = "the app extra: pip install 'ascendra[app]'"


def parents():
    return []


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the server")
    group.add_argument(
        "--port",
        type=port,
        default=0,
        metavar="N",
        help="the port on 127.0.0.1 to listen on (default 0: a free one)",
    )
    group.add_argument("--no-browser", action="store_true", help="print the address without opening a browser")


def port(text: str) -> int:
    value = options.whole_number(0)(text)
    if value > 65535:
        import argparse

        raise argparse.ArgumentTypeError(f"a port is at most 65535: {text!r}")
    return value


def run(args):
    try:
        from ascendra_tools.app.server import Bound
    except ImportError as error:
        if (error.name or "").startswith("ascendra_tools"):
            raise
        raise UsageError(f"the app command needs {EXTRA} ({error})") from None
    bound = Bound(args.port)
    yield Note(f"Ascendra app: {bound.address}")
    yield Note("  (the address carries this run's token: open it as printed; Ctrl-C stops the server)")
    bound.serve(browser=not args.no_browser)
