"""`ascendra`: the strategy end to end on the simulated host.

    ascendra odds        success percentage, its 95% interval, and the exact probability
    ascendra optimal     the best base unit among the table's candidates
    ascendra play        one live session on the virtual table, its report e-mail and balance curve
    ascendra install-ui  install the strategy into a host web folder
    ascendra             all of the first three, with their defaults

The real compiled modules run inside the simulated host; the tool plays the
host around them (the form-data file, the table, the wheel, the statistics
window, a local mail server).
"""

from __future__ import annotations

import argparse
import contextlib
import difflib
import importlib.util
import json
import math
import os
import pathlib
import re
import statistics
import subprocess
import sys
import time
from fractions import Fraction

from ascendra_tools import host_session
from ascendra_tools.exact_odds import TooManyStates, session_odds
from ascendra_tools.host_session import OPTION_KEY, OPTION_TEXTS, STOP_KEY, BadForm, HostMissing

PROG = "ascendra"
REPETITION = 10000  # simulated sessions behind every success percentage
Z95 = statistics.NormalDist().inv_cdf(0.975)
OPTIMAL_STATE_LIMIT = 100_000  # exact odds per candidate: skipped beyond this many states

DEFAULTS = {
    "casino": "Demo Casino",
    "table": "Virtual Table 1",
    "currency": "$",
    "base_unit": 5,
    "initial_balance": 100,
    "goal": 10,
    "max_loss": 50,
    "stop": 3,
    "option": "Ascendra on Red",
    "to": "player@ascendra.test",
    "version": "demo",
    "candidates": (0.1, 0.5, 1, 2, 5, 10),
    "max_stake": 500,
    "out": pathlib.Path("ascendra-demo"),
}

# Short names accepted for the six options, beside the texts themselves.
OPTION_NAMES = {
    "red": "Ascendra on Red", "black": "Ascendra on Black", "even": "Ascendra on Even",
    "odd": "Ascendra on Odd", "1-18": "Ascendra on 1-18", "low": "Ascendra on 1-18",
    "19-36": "Ascendra on 19-36", "high": "Ascendra on 19-36",
}


class UsageError(Exception):
    """A bad argument or amount: one line, exit code 2."""


# -- argument types ---------------------------------------------------------------

def amount(text: str) -> int | float:
    """An amount as the host passes it: an int when written as one, else a float."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def whole_number(minimum: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}: {text!r}")
        return value
    return parse


def option_text(text: str) -> str:
    if text in OPTION_TEXTS:
        return text
    try:
        return OPTION_NAMES[text.lower()]
    except KeyError:
        choices = ", ".join(sorted(set(OPTION_NAMES) - {"low", "high"}))
        raise argparse.ArgumentTypeError(f"unknown bet option {text!r} (one of {choices}, "
                                         f"or an option text such as 'Ascendra on Red')") from None


def candidate_list(text: str) -> tuple[int | float, ...]:
    values = tuple(amount(part.strip()) for part in text.split(",") if part.strip())
    if not values:
        raise argparse.ArgumentTypeError("no base units given")
    return values


def address(text: str) -> str:
    # One plain mailbox: a header value may not carry line breaks or a second address.
    if not re.fullmatch(r"[^@\s,;<>]+@[^@\s,;<>]+", text):
        raise argparse.ArgumentTypeError(f"not an e-mail address: {text!r}")
    return text


def seconds(text: str) -> float:
    value = amount(text)
    if not 0 <= value <= 60:
        raise argparse.ArgumentTypeError(f"must be between 0 and 60 seconds: {text!r}")
    return float(value)


# -- checks across arguments -----------------------------------------------------

def check_amounts(args, *, base_unit: bool = True) -> None:
    if base_unit:
        if args.base_unit <= 0:
            raise UsageError(f"the base unit must be more than 0, not {args.base_unit}")
        if round(args.base_unit, 2) <= 0:
            raise UsageError(f"the base unit {args.base_unit} rounds to 0.00: no stake could be placed")
    if args.initial_balance <= 0:
        raise UsageError(f"the initial balance must be more than 0, not {args.initial_balance}")
    if args.goal < 0:
        raise UsageError(f"the profit goal cannot be negative: {args.goal}")
    if args.max_loss < 0:
        raise UsageError(f"the loss limit cannot be negative: {args.max_loss}")
    if args.max_loss > args.initial_balance:
        raise UsageError(f"the loss limit {args.max_loss} is more than the initial balance {args.initial_balance}")


def form_choice(saved: dict | None, args, path) -> tuple[str, int]:
    """The bet option and stop-wins count: the command line's, else the
    user's saved form's, else the defaults."""
    option, stop = DEFAULTS["option"], DEFAULTS["stop"]
    if saved is not None:
        saved_option, saved_stop = saved.get(OPTION_KEY), saved.get(STOP_KEY)
        if args.option is None and saved_option is not None:
            if saved_option not in OPTION_TEXTS:
                raise UsageError(f"the form in {path} holds the bet option {saved_option!r}; give --option")
            option = saved_option
        if args.stop is None and saved_stop is not None:
            try:
                stop = int(saved_stop)
            except (TypeError, ValueError):
                stop = 0
            if stop < 1 or isinstance(saved_stop, bool):
                raise UsageError(f"the form in {path} holds the stop-wins count {saved_stop!r}; give --stop")
    if args.option is not None:
        option = args.option
    if args.stop is not None:
        stop = args.stop
    return option, stop


# -- output -----------------------------------------------------------------------

def money(currency: str, value) -> str:
    return f"{currency}{value}"


def exact_money(currency: str, value: Fraction) -> str:
    sign = "-" if value < 0 else ""
    return f"{sign}{currency}{abs(float(value)):.4f}"


def progress(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


@contextlib.contextmanager
def module_output(args):
    """The modules' own status lines: on standard output, except beside a
    JSON answer, which standard output keeps to itself."""
    if getattr(args, "json", False):
        with contextlib.redirect_stdout(sys.stderr):
            yield
    else:
        yield


def wins_in_a_row(count: int) -> str:
    return f"{count} win{'' if count == 1 else 's'} in a row"


def fraction_text(value: Fraction) -> str:
    return f"{value.numerator}/{value.denominator}"


def wilson_interval(successes: int, trials: int, z: float = Z95) -> tuple[float, float]:
    """The Wilson score interval for a binomial proportion."""
    p = successes / trials
    spread = z * z / trials
    centre = (p + spread / 2) / (1 + spread)
    half = z * math.sqrt(p * (1 - p) / trials + spread / (4 * trials)) / (1 + spread)
    return max(0.0, centre - half), min(1.0, centre + half)


def amounts_line(args, *, base_unit: bool = True) -> str:
    c = args.currency
    parts = [f"base unit {money(c, args.base_unit)}"] if base_unit else []
    parts += [f"initial balance {money(c, args.initial_balance)}", f"goal {money(c, args.goal)}",
              f"loss limit {money(c, args.max_loss)}"]
    return ", ".join(parts)


# -- odds -------------------------------------------------------------------------

def run_odds(args) -> int:
    check_amounts(args)
    modules = host_session.load_modules()
    ascendra = modules["Ascendra"]
    with host_session.data_folder(args.appdata) as form:
        option, stop = form_choice(form.saved_form() if args.appdata else None, args, form.path)
        form.save(option, stop)
        if not args.json:
            print(f"Amounts: {amounts_line(args)}; the session stops after {wins_in_a_row(stop)}", flush=True)
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)
        with host_session.rebound(ascendra, time=host_session.HostClock(form, pace=0)), module_output(args):
            percentage = ascendra.Ascendra_Percentage(args.base_unit, args.initial_balance, args.goal,
                                                      args.max_loss, False)
    successes = round(percentage * REPETITION / 100)
    low, high = wilson_interval(successes, REPETITION)
    try:
        exact = session_odds(args.base_unit, args.initial_balance, args.goal, args.max_loss, stop)
    except TooManyStates as error:
        exact, too_many = None, error
    inside = exact is not None and low <= exact.success <= high

    if args.json:
        answer = {"base_unit": args.base_unit, "initial_balance": args.initial_balance, "goal": args.goal,
                  "max_loss": args.max_loss, "stop": stop, "sessions": REPETITION, "percentage": percentage,
                  "successes": successes, "interval": [100 * low, 100 * high], "exact": None}
        if exact is not None:
            answer["exact"] = {"percentage": float(exact.success_percent),
                               "probability": fraction_text(exact.success),
                               "expected_profit": fraction_text(exact.expected_profit),
                               "expected_bets": float(exact.expected_spins), "states": exact.states}
        print(json.dumps(answer))
        return 0

    c = args.currency
    print(f"Estimated chance of reaching the goal: {percentage:.2f}% of {REPETITION} simulated sessions "
          f"(95% Wilson interval {100 * low:.2f}% to {100 * high:.2f}%)")
    if exact is None:
        print(f"Exact probability: not computed ({too_many}; the amounts allow too many distinct balances)")
        return 0
    print(f"Exact probability on the simulated wheel (18 winning numbers of 37): "
          f"{float(exact.success_percent):.4f}% — {'inside' if inside else 'outside'} the interval")
    print(f"Exact expected profit of a session: {exact_money(c, exact.expected_profit)} "
          f"over {float(exact.expected_spins):.2f} bets on average ({exact.states} session states)")
    return 0


# -- optimal ----------------------------------------------------------------------

def eligibility(candidate, args) -> str | None:
    """Why a candidate is not tried, in the search's own order of tests; None when it is."""
    if not candidate <= args.goal:
        return "above the goal"
    if not candidate <= args.initial_balance:
        return "above the initial balance"
    if not candidate <= args.max_loss:
        return "above the loss limit"
    return None


def run_optimal(args) -> int:
    check_amounts(args, base_unit=False)
    for candidate in args.candidates:
        if candidate <= 0 or round(candidate, 2) <= 0:
            raise UsageError(f"base unit candidate {candidate} must be more than 0.00")
    modules = host_session.load_modules()
    ascendra, rotavia = modules["Ascendra"], modules["Rotavia"]
    rotavia.reset(base_units=args.candidates)

    rows = [{"base_unit": c, "not_tried": eligibility(c, args), "percentage": None, "exact": None}
            for c in args.candidates]
    tried = [row for row in rows if row["not_tried"] is None]
    followed = []  # (base unit, percentage) of every success-percentage run seen

    def on_run(index: int, base_unit, yes: int) -> None:
        percentage = yes * 100 / REPETITION
        followed.append((base_unit, percentage))
        progress(f"  [{index + 1}/{len(tried)}] base unit {money(args.currency, base_unit)}: {percentage:.2f}%")

    with host_session.data_folder(args.appdata) as form:
        option, stop = form_choice(form.saved_form() if args.appdata else None, args, form.path)
        form.save(option, stop)
        if not args.json:
            print(f"Candidates of {args.table}: {amounts_line(args, base_unit=False)}; "
                  f"the session stops after {wins_in_a_row(stop)}", flush=True)
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)
        tally = host_session.SessionTally(ascendra.Ascendra_Simulator, REPETITION, on_run)
        with host_session.rebound(ascendra, time=host_session.HostClock(form, pace=0), Ascendra_Simulator=tally), \
                module_output(args):
            best, best_percentage = ascendra.Ascendra_Optimal_Base_Unit(
                args.casino, args.table, args.currency, args.initial_balance, args.goal, args.max_loss)

    # Each run's sessions all play its candidate, in the host's order.
    complete = len(followed) == len(tried) and all(
        base_unit is not None and base_unit == row["base_unit"] for (base_unit, _), row in zip(followed, tried))
    for row in rows:
        if row["not_tried"] is not None:
            row["percentage"] = 0.0
    if complete:
        for (_, percentage), row in zip(followed, tried):
            row["percentage"] = percentage
    for row in tried:
        try:
            odds = session_odds(row["base_unit"], args.initial_balance, args.goal, args.max_loss, stop,
                                state_limit=OPTIMAL_STATE_LIMIT)
        except TooManyStates:
            continue
        row["exact"] = odds.success_percent

    if args.json:
        print(json.dumps({"best": best, "percentage": best_percentage, "stop": stop, "candidates": [
            {"base_unit": row["base_unit"], "tried": row["not_tried"] is None, "percentage": row["percentage"],
             "exact": None if row["exact"] is None else float(row["exact"])} for row in rows]}))
        return 0

    # The search returns the first candidate holding the best figure.
    chosen = next((row for row in rows if row["base_unit"] == best and row["percentage"] == best_percentage),
                  next((row for row in rows if row["base_unit"] == best), None))
    c = args.currency
    width = max(len("base unit"), *(len(money(c, row["base_unit"])) for row in rows))
    print(f"  {'base unit':>{width}}  {'estimate':>9}  {'exact':>9}")
    for row in rows:
        unit = money(c, row["base_unit"])
        mark = "  ◀ best" if row is chosen else ""
        if row["not_tried"] is not None:
            print(f"  {unit:>{width}}  {'—':>9}  {'—':>9}  not tried: {row['not_tried']}{mark}")
            continue
        estimate = "?" if row["percentage"] is None else f"{row['percentage']:.2f}%"
        exact = "—" if row["exact"] is None else f"{float(row['exact']):.2f}%"
        print(f"  {unit:>{width}}  {estimate:>9}  {exact:>9}{mark}")
    if not complete and tried:
        print("  (the search's runs could not be followed one by one: '?' marks a figure not seen)")
    if not tried:
        print("  (no candidate fits the amounts, so none was simulated: the search then names the first one)")
    print(f"Optimal base unit: {money(c, best)} ({best_percentage:.2f}% of {REPETITION} simulated sessions)")
    return 0


# -- play -------------------------------------------------------------------------

def run_play(args) -> int:
    check_amounts(args)
    if args.max_stake <= 0:
        raise UsageError(f"the table's largest stake must be more than 0, not {args.max_stake}")
    out = args.out
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise UsageError(f"cannot make the output folder {out}: {error.strerror}") from None
    curve_path = out / "balance-curve.png"
    report_html, report_eml = out / "report.html", out / "report.eml"
    for stale in (curve_path, report_html, report_eml):
        stale.unlink(missing_ok=True)

    modules = host_session.load_modules()
    ascendra, rotavia, plotvane = modules["Ascendra"], modules["Rotavia"], modules["Plotvane"]
    table = rotavia.reset(max_stake=args.max_stake, balance=args.initial_balance,
                          la_partage=[args.table] if args.la_partage else [])
    table.wheel = host_session.HostWheel(modules["Quotalis"])
    if args.seed is not None:
        modules["Quotalis"].seed(args.seed)

    def on_spin(number: int, result: int, stake, account) -> None:
        progress(f"  spin {number}: {result:>2}  stake {money(args.currency, stake)}  "
                 f"table account {money(args.currency, account)}")

    with host_session.data_folder(args.appdata) as form:
        saved = form.saved_form() if args.appdata else None
        option, stop = form_choice(saved, args, form.path)
        from_command_line = args.option is not None or args.stop is not None
        if from_command_line or saved is None or saved.get(OPTION_KEY) is None or saved.get(STOP_KEY) is None:
            form.save(option, stop)  # the host saves its form before the session...
        else:
            form.keep(saved)
        # ...and the strategy takes the two values from it unless they come with the call.
        number = [option, stop] if from_command_line else 0
        if not args.json:
            source = ("the command line" if from_command_line else f"the form-data file {form.path}"
                      if args.appdata else "the form-data file in a private data folder")
            print(f"Session on {args.casino}'s {args.table}: {option}, stop after {wins_in_a_row(stop)} "
                  f"(from {source}); {amounts_line(args)}", flush=True)
        clock = host_session.HostClock(form, pace=1 if args.spin_seconds else 0)
        host_table = host_session.HostTable(rotavia, args.spin_seconds, on_spin if args.spin_seconds else None)
        started = time.monotonic()
        with host_session.report_mailbox() as mailbox, \
                host_session.rebound(plotvane, curve_path=str(curve_path)), \
                host_session.rebound(ascendra, Rotavia=host_table, time=clock), module_output(args):
            ascendra.Ascendra_Strategy(args.casino, args.table, args.currency, args.base_unit,
                                       args.initial_balance, args.goal, args.max_loss, number, args.to,
                                       args.version, True)
            received = mailbox.received
        elapsed = time.monotonic() - started

    html = None
    if received is not None:
        report_eml.write_bytes(received.raw)
        html = received.message.get_body(preferencelist=("html",))
        if html is not None:
            report_html.write_bytes(html.get_content().encode("utf-8"))
    record = table.saved_data[-1] if table.saved_data else None
    outcome, balance, total_time = (record[7], record[6], record[8]) if record else (None, None, None)
    files = {"balance_curve": curve_path if curve_path.is_file() else None,
             "report_html": report_html if html is not None else None,
             "report_eml": report_eml if received is not None else None}

    if args.json:
        print(json.dumps({
            "outcome": outcome, "balance": balance, "initial_balance": args.initial_balance,
            "spins": len(table.spins), "stakes": len(table.stakes), "total_time": total_time,
            "option": option, "stop": stop, "from_form": not from_command_line,
            "subject": None if received is None else received.message["Subject"],
            "recipients": None if received is None else list(received.rcpt_tos),
            "mail_server": mailbox.server,
            **{name: None if path is None else str(path.resolve()) for name, path in files.items()}}))
        return 0

    c = args.currency
    print(f"Outcome: {outcome} after {len(table.spins)} spins ({len(table.stakes)} stakes placed); "
          f"balance {money(c, args.initial_balance)} -> {money(c, balance)}; "
          f"session time {total_time} ({elapsed:.1f} s on this machine)")
    if received is not None:
        print(f"Report e-mail \"{received.message['Subject']}\" received for {', '.join(received.rcpt_tos)} "
              f"by the local mail server (STARTTLS)")
        if files["report_html"] is not None:
            print(f"  report:  {report_html.resolve()}")
        print(f"  message: {report_eml.resolve()}")
    elif mailbox.server is not None:
        print(f"Report e-mail handed to your server {mailbox.server}")
    else:
        print("Report e-mail: none received (see the delivery line above)")
    if files["balance_curve"] is not None:
        print(f"  balance curve: {curve_path.resolve()}")
    return 0


# -- install-ui -------------------------------------------------------------------

_INSTALL = "import sys; sys._MEIPASS = sys.argv[1]; import Ascendra_Setup"
HOST_FILES = ("index.html", "scripts.js")


def run_install_ui(args) -> int:
    folder = args.folder
    if not folder.is_dir():
        raise UsageError(f"no such folder: {folder}")
    paths = {name: folder / name for name in HOST_FILES}
    if not any(path.is_file() for path in paths.values()):
        raise UsageError(f"{folder} holds neither index.html nor scripts.js")
    spec = importlib.util.find_spec("Ascendra_Setup")  # found, not imported: importing installs
    if spec is None or spec.origin is None:
        raise HostMissing("cannot find the installer module Ascendra_Setup: build and install the project first")

    before = {name: _text_or_none(path) for name, path in paths.items()}
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pathlib.Path(spec.origin).parent),
                                                      env.get("PYTHONPATH")]))
    # Its own process: the installer runs when it is imported, once per process.
    child = subprocess.run([sys.executable, "-c", _INSTALL, str(folder.resolve())],
                           capture_output=True, text=True, env=env)
    for line in child.stdout.splitlines():
        print(f"installer: {line}")
    if child.returncode != 0:
        last = (child.stderr.strip().splitlines() or ["no message"])[-1]
        print(f"{PROG}: the installer failed: {last}", file=sys.stderr)
        return 1
    for name, path in paths.items():
        print(describe_change(name, before[name], _text_or_none(path)))
        if args.diff and before[name] is not None:
            after = _text_or_none(path) or ""
            sys.stdout.writelines(difflib.unified_diff(before[name].splitlines(True), after.splitlines(True),
                                                       f"{name} (before)", f"{name} (after)"))
    return 0


def _text_or_none(path: pathlib.Path) -> str | None:
    try:
        return path.read_bytes().decode("utf-8", errors="replace").replace("\r\n", "\n")
    except FileNotFoundError:
        return None


def _lines(count: int) -> str:
    return f"{count} line{'' if count == 1 else 's'}"


def describe_change(name: str, before: str | None, after: str | None) -> str:
    if before is None:
        return f"{name}: not there, not changed"
    if after == before:
        return f"{name}: unchanged"
    old, new = before.splitlines(), (after or "").splitlines()
    edits = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag == "insert":
            edits.append(f"{_lines(j2 - j1)} inserted after line {i1}")
        elif tag == "delete":
            edits.append(f"{_lines(i2 - i1)} removed after line {i1}")
        elif tag == "replace":
            edits.append(f"{_lines(i2 - i1)} from line {i1 + 1} replaced by {_lines(j2 - j1)}")
    return f"{name}: {'; '.join(edits)} (now {len(new)} lines, was {len(old)})"


# -- the demo ---------------------------------------------------------------------

def run_demo(args) -> int:
    parser = build_parser()
    common = ["--seed", str(args.seed)] if args.seed is not None else []
    for number, (title, argv) in enumerate((("Odds", ["odds", *common]),
                                            ("Optimal base unit", ["optimal", *common]),
                                            ("A played session", ["play", "--out", str(args.out), *common]))):
        print(f"{chr(10) if number else ''}== {title} ==", flush=True)
        sub = parser.parse_args(argv)
        status = sub.run(sub)
        if status:
            return status
    return 0


# -- the parser -------------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message: str):  # one line, no usage block: exit code 2 from main
        raise UsageError(message)


def _amounts(parser, *, base_unit: bool = True) -> None:
    d = DEFAULTS
    if base_unit:
        parser.add_argument("--base-unit", type=amount, default=d["base_unit"],
                            help=f"the stake unit (default {d['base_unit']})")
    parser.add_argument("--initial-balance", type=amount, default=d["initial_balance"],
                        help=f"the balance at the start (default {d['initial_balance']})")
    parser.add_argument("--goal", type=amount, default=d["goal"],
                        help=f"the profit goal that counts as success (default {d['goal']})")
    parser.add_argument("--max-loss", type=amount, default=d["max_loss"],
                        help=f"the loss limit (default {d['max_loss']})")
    parser.add_argument("--currency", default=d["currency"], help=f"currency sign (default {d['currency']})")


def _form(parser) -> None:
    parser.add_argument("--stop", type=whole_number(1), default=None,
                        help=f"stop-wins count (default: the user's saved form, else {DEFAULTS['stop']})")
    parser.add_argument("--option", type=option_text, default=None,
                        help="bet option: red, black, even, odd, 1-18, 19-36 (default: the user's saved form, "
                             "else red)")
    parser.add_argument("--appdata", type=pathlib.Path, default=None,
                        help="the user's application-data folder holding Brellinor/form_data.txt "
                             "(default: a private temporary one); its form file is put back afterwards")


def _table(parser) -> None:
    parser.add_argument("--casino", default=DEFAULTS["casino"])
    parser.add_argument("--table", default=DEFAULTS["table"])


def _seed(parser) -> None:
    parser.add_argument("--seed", type=int, default=None, help="makes the wheel repeatable")


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="The Ascendra strategy end to end on the simulated host.")
    parser.add_argument("--traceback", action="store_true", help=argparse.SUPPRESS)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    odds = commands.add_parser("odds", help="success percentage with its interval, and the exact probability")
    _amounts(odds)
    _form(odds)
    _seed(odds)
    odds.add_argument("--json", action="store_true", help="print one JSON object")
    odds.set_defaults(run=run_odds)

    optimal = commands.add_parser("optimal", help="the best base unit among the table's candidates")
    _table(optimal)
    _amounts(optimal, base_unit=False)
    optimal.add_argument("--candidates", type=candidate_list, default=DEFAULTS["candidates"],
                         help="the table's base units, comma-separated (default "
                              f"{','.join(map(str, DEFAULTS['candidates']))})")
    _form(optimal)
    _seed(optimal)
    optimal.add_argument("--json", action="store_true", help="print one JSON object")
    optimal.set_defaults(run=run_optimal)

    play = commands.add_parser("play", help="one live session on the virtual table, with its report and curve")
    _table(play)
    _amounts(play)
    _form(play)
    _seed(play)
    play.add_argument("--to", type=address, default=DEFAULTS["to"], help=f"the report's recipient (default {DEFAULTS['to']})")
    play.add_argument("--version", default=DEFAULTS["version"], help=argparse.SUPPRESS)
    play.add_argument("--max-stake", type=amount, default=DEFAULTS["max_stake"],
                      help=f"the table's largest even-money stake (default {DEFAULTS['max_stake']})")
    play.add_argument("--la-partage", action="store_true", help="a zero returns half the stake at this table")
    play.add_argument("--spin-seconds", type=seconds, default=0.0,
                      help="how long each spin takes; the module's own pauses then last as long as it asks "
                           "(default 0: instant)")
    play.add_argument("--out", type=pathlib.Path, default=DEFAULTS["out"],
                      help=f"folder for the report and the picture (default {DEFAULTS['out']})")
    play.add_argument("--json", action="store_true", help="print one JSON object")
    play.set_defaults(run=run_play)

    install = commands.add_parser("install-ui", help="install the strategy into a host web folder")
    install.add_argument("folder", type=pathlib.Path, metavar="DIR", help="folder holding index.html and scripts.js")
    install.add_argument("--diff", action="store_true", help="show the changes line by line")
    install.set_defaults(run=run_install_ui)

    demo = commands.add_parser("demo", help="odds, optimal and play with their defaults (the bare command)")
    demo.add_argument("--out", type=pathlib.Path, default=DEFAULTS["out"])
    _seed(demo)
    demo.set_defaults(run=run_demo)
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    traceback = False
    try:
        args = parser.parse_args(argv)
        traceback = args.traceback
        if args.command is None:
            args = parser.parse_args(["demo"])
        return args.run(args)
    except (UsageError, BadForm) as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except HostMissing as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1
    except Exception as error:
        if traceback:
            raise
        print(f"{PROG}: {type(error).__name__}: {error} (run with --traceback for details)", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
