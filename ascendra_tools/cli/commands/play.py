"""`ascendra play`: one live session on the virtual table, with its report
e-mail and its balance curve."""

from __future__ import annotations

import contextlib
import dataclasses
import math
import os
import pathlib
import time
from collections.abc import Iterator

from ascendra_tools.host import session as host_session
from ascendra_tools.host.delivery import DeliveryWatch, recipient_problem
from ascendra_tools.host.session import OPTION_KEY, STOP_KEY

from .. import errors, options, outputs
from ..errors import UsageError
from ..render import (
    Note,
    Section,
    amounts_line,
    module_output,
    money,
    plural,
    progress_for,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    f"Plays one live session of the strategy on the virtual table, as the host would, and writes the "
    f"report e-mail's HTML (saved the moment it exists, before it is sent) and the balance curve into the "
    f"output folder. The report goes to a local mail server, or to yours when the ASCENDRA_SMTP_* settings "
    f"are set. Exit code {errors.NOT_DELIVERED} when the session was played but its report was not "
    f"delivered, {errors.FAILED} when a file could not be written."
)


def parents():
    return [
        options.table_parent(),
        options.amounts_parent(),
        options.form_parent(),
        options.live_table_parent(),
        options.run_parent(),
    ]


def add_arguments(parser) -> None:
    d = options.DEFAULTS
    group = parser.add_argument_group("the session")
    group.add_argument(
        "--to",
        default=d["to"],
        metavar="ADDRESS",
        help=f"the report's recipient: one mailbox, as the module's send_email takes it (default {d['to']})",
    )
    group.add_argument(
        "--host-version",
        default=d["version"],
        metavar="TEXT",
        help=f"the host's version text that the module passes to its chip clicks (default {d['version']})",
    )
    group.add_argument(
        "--spin-seconds",
        **options.spin_seconds_argument("the module's own pauses then last as long as it asks (default 0: instant)"),
    )
    group.add_argument(
        "--out",
        type=pathlib.Path,
        default=d["out"],
        metavar="DIR",
        help=f"folder for the report and the picture (default {d['out']})",
    )


@dataclasses.dataclass
class PlayResult(Section):
    """One live session played through the module, and where its report went."""

    outcome: str | None
    balance: int | float | None
    initial_balance: int | float
    goal: int | float
    net: float | None
    spins: int
    stakes: int
    total_time: str | None
    option: str
    stop: int
    from_form: bool
    wheel: str  # the virtual table's: "single" or "double"
    la_partage: bool
    la_partage_on: str | None  # "0", or "0 only" on a double-zero wheel (00 loses it all); None without it
    delivered: bool
    delivery_error: str | None  # why the report was not delivered, readably
    subject: str | None  # as the local mail server received it
    recipients: list[str] | None
    mail_server: str | None  # the user's own server, when its settings were given
    balance_curve: pathlib.Path | None
    report_html: pathlib.Path | None
    report_eml: pathlib.Path | None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    close_error: str | None = None  # what failed in the session's close after its record was saved
    currency: str = dataclasses.field(default="$", metadata=text_only())
    elapsed: float = dataclasses.field(default=0.0, metadata=text_only())

    def exit_code(self) -> int:
        if self.files_not_written or self.close_error:
            return errors.FAILED
        return errors.OK if self.delivered else errors.NOT_DELIVERED

    def outcome_words(self) -> str:
        """The outcome word and what it means: "Won" is the stop count, not money."""
        word = self.outcome or "no outcome"
        if self.outcome == "Won":
            word += f" (the stop count was reached: {wins_in_a_row(self.stop)}; not necessarily a profit)"
        elif self.outcome == "Lost":
            word += " (the next stake would have passed the loss floor)"
        elif self.outcome == "Table Limit":
            word += " (the next stake was above the table's largest)"
        elif self.outcome == "Tied":
            word += " (the session ended at its initial balance)"
        return word

    def text_lines(self):
        c = self.currency
        net = ""
        if self.net is not None:
            # The goal does not end a session: it is only judged at the end.
            reached = "reached" if self.net >= self.goal else "not reached"
            net = f" — net {'+' if self.net > 0 else ''}{money(c, self.net)}, goal {money(c, self.goal)} {reached}"
        yield (f"Outcome: {self.outcome_words()}{net}")
        yield (
            f"  {plural(self.spins, 'spin')} ({plural(self.stakes, 'stake')} placed); balance "
            f"{money(c, self.initial_balance)} -> "
            f"{'—' if self.balance is None else money(c, self.balance)}; session time {self.total_time} "
            f"({self.elapsed:.1f} s on this machine)"
        )
        if self.delivered and self.subject is not None:
            yield (
                f'Report e-mail "{self.subject}" delivered to {", ".join(self.recipients or [])} '
                f"by the local mail server (STARTTLS)"
            )
        elif self.delivered:
            yield f"Report e-mail accepted by your server {self.mail_server}"
        else:
            where = f" by your server {self.mail_server}" if self.mail_server else ""
            yield f"Report e-mail NOT delivered{where}: {self.delivery_error}"
        if self.report_html is not None:
            yield f"  report:  {self.report_html.resolve()}"
        if self.report_eml is not None:
            yield f"  message: {self.report_eml.resolve()}"
        if self.balance_curve is not None:
            yield f"  balance curve: {self.balance_curve.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)
        if self.close_error is not None:
            yield f"The session's close failed after its record was kept: {self.close_error}"


REQUIRED_SETTINGS = ("ASCENDRA_SMTP_USERNAME", "ASCENDRA_SMTP_PASSWORD", "ASCENDRA_SUPPORT_ADDRESS")
OPTIONAL_SETTINGS = ("ASCENDRA_SMTP_PORT", "ASCENDRA_SMTP_TIMEOUT", "ASCENDRA_SMTP_CAFILE")


def _not_set(names: list[str]) -> str:
    if len(names) == 1:
        return f"{names[0]} is not set"
    return f"{', '.join(names[:-1])} and {names[-1]} are not set"


def mail_settings_problems() -> list[str]:
    """What keeps the report from going to the user's own server, found
    before a session is spent on it, by the rules the module reads its
    settings with: every missing setting (an empty one counts as missing;
    live play sends from the support address), a port, time-out or CA file
    it would refuse."""
    setting = {name: os.environ.get(name) or None for name in (*REQUIRED_SETTINGS, *OPTIONAL_SETTINGS)}
    problems = []
    missing = [name for name in REQUIRED_SETTINGS if setting[name] is None]
    if missing:
        problems.append(_not_set(missing))
    port = setting["ASCENDRA_SMTP_PORT"]
    if port is not None:
        try:
            number = int(port, 10)
        except ValueError:
            number = 0
        if not 1 <= number <= 65535:
            problems.append(f"ASCENDRA_SMTP_PORT is not a port number (1 to 65535): {port!r}")
    timeout = setting["ASCENDRA_SMTP_TIMEOUT"]
    if timeout is not None:
        try:
            seconds = float(timeout)
        except ValueError:
            seconds = math.nan
        if not 0.1 <= seconds <= 3600:  # NaN fails too
            problems.append(f"ASCENDRA_SMTP_TIMEOUT is not a number of seconds from 0.1 to 3600: {timeout!r}")
    cafile = setting["ASCENDRA_SMTP_CAFILE"]
    if cafile is not None and not os.path.isfile(cafile):
        problems.append(f"ASCENDRA_SMTP_CAFILE names no file: {cafile} does not exist")
    return problems


def check_mail_settings() -> None:
    server = os.environ.get("ASCENDRA_SMTP_SERVER")
    if not server:
        return  # the local mail server, with every setting it needs
    problems = mail_settings_problems()
    if problems:
        raise UsageError(
            f"the report e-mail to your server {server} cannot be sent: {'; '.join(problems)} (set or fix them, "
            "or unset ASCENDRA_SMTP_SERVER to use the local mail server)"
        )


# The session's files in the output folder.
CURVE, REPORT_HTML, REPORT_EML = "balance-curve.png", "report.html", "report.eml"


def check_before_play(args) -> dict:
    """Everything that would fail after the session, found before a stake
    is placed (and before demo runs its first command); the modules loaded."""
    options.check_amounts(args)
    options.check_table(args)
    modules = host_session.load_modules()
    # The recipient by the module's own check, which send_email makes after the session.
    problem = recipient_problem(modules["Ascendra"], args.to)
    if problem is not None:
        raise UsageError(problem)
    check_mail_settings()
    if args.appdata is not None:  # the user's form, checked before the output folder is touched
        form = host_session.FormFile(args.appdata)
        options.form_choice(form.saved_form(), args, form.path)
    outputs.check_folder(args.out, "output folder", (CURVE, REPORT_HTML, REPORT_EML))
    outputs.check_pictures()  # the balance curve
    return modules


@contextlib.contextmanager
def curve_file(path: pathlib.Path, writes: outputs.Writes) -> Iterator[outputs.Replacement | None]:
    """The file the host draws the balance curve into, beside `path` and
    moved over it once the session ends (`outputs.replacing`); discarded
    when none was drawn. None, with the reason kept, when the folder takes
    no file: the session is played all the same. A failure of the session
    leaves the old curve."""
    with contextlib.ExitStack() as stack:
        try:
            curve = stack.enter_context(outputs.replacing(path))
        except OSError as error:
            writes.failed(path, error)
            curve = None
        yield curve
        if curve is None:
            return
        try:
            if os.path.getsize(curve.name) == 0:
                curve.discard()  # the host drew none
            stack.close()
        except OSError as error:
            writes.failed(path, error)
            curve.discard()


def drop_older(paths, writes: outputs.Writes) -> None:
    """An older session's copy of a file this session did not write: gone,
    so that the folder holds this session's files only."""
    for path in paths:
        try:
            path.unlink(missing_ok=True)
        except OSError as error:
            writes.skip(path, f"an older session's copy is left: {error.strerror or error}")


def run(args):
    modules = check_before_play(args)
    out = args.out
    try:
        out.mkdir(exist_ok=True)  # its parent was checked: no folder is made on the way
    except OSError as error:
        raise UsageError(f"cannot write into the output folder {out}: {error.strerror or error}") from None
    curve_path, report_html, report_eml = out / CURVE, out / REPORT_HTML, out / REPORT_EML

    ascendra, rotavia, plotvane = modules["Ascendra"], modules["Rotavia"], modules["Plotvane"]
    zeros, wheel = args.wheel.zeros, options.wheel_name(args.wheel)
    # Played for its outcome: the table keeps no ledger of every spin. A
    # single-zero table spins the host's simulated wheel, as the offline
    # analysis does; that wheel has no 00, so a double-zero table spins its own.
    table = rotavia.reset(
        max_stake=args.max_stake,
        balance=args.initial_balance,
        la_partage=[args.table] if args.la_partage else [],
        zeros=zeros,
        seed=args.seed,
        ledger=False,
    )
    if zeros == 1:
        table.wheel = host_session.HostWheel(modules["Quotalis"])
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)

    progress = progress_for(args)

    def on_spin(number: int, result: int, stake, account) -> None:
        # Every spin while the wheel takes its time, else at the progress pace.
        progress.show(
            f"spin {number}: {result:>2}  stake {stake_money(args.currency, stake)}  "
            f"table account {money(args.currency, account)}",
            force=bool(args.spin_seconds),
        )

    writes = outputs.Writes()
    kept_html: list[pathlib.Path] = []

    def keep_report(html: str) -> None:
        # The report is saved the moment it exists, before it is sent and before the curve is drawn.
        if writes.attempt(report_html, outputs.write_bytes, report_html, html.encode("utf-8")) is not None:
            kept_html.append(report_html)

    watch = DeliveryWatch(ascendra, on_html=keep_report)
    close_error = None
    with host_session.data_folder(args.appdata) as form:
        saved = form.saved_form() if args.appdata else None
        option, stop = options.form_choice(saved, args, form.path)
        from_command_line = args.option is not None or args.stop is not None
        if from_command_line or saved is None or saved.get(OPTION_KEY) is None or saved.get(STOP_KEY) is None:
            form.save(option, stop)  # the host saves its form before the session...
        else:
            form.keep(saved)
        # ...and the strategy takes the two values from it unless they come with the call.
        number = [option, stop] if from_command_line else 0
        source = (
            "the command line"
            if from_command_line
            else f"the form-data file {form.path}"
            if args.appdata
            else "the form-data file in a private data folder"
        )
        yield Note(
            f"Session on {args.casino}'s {args.table}: {option}, stop after {wins_in_a_row(stop)} "
            f"(from {source}); {amounts_line(args)}",
        )
        note = options.staking_note(args.currency, args.base_unit)
        if note:
            yield Note(f"  ({note})")
        if zeros != 1 or args.la_partage:
            partage = f", {options.la_partage_words(wheel)}" if args.la_partage else ""
            yield Note(f"  The table: a {wheel}-zero wheel{partage}")
        clock = host_session.HostClock(form, pace=1 if args.spin_seconds else 0)
        host_table = host_session.HostTable(rotavia, args.spin_seconds, on_spin if progress.enabled else None)
        started = time.monotonic()
        with (
            host_session.report_mailbox() as mailbox,
            curve_file(curve_path, writes) as curve,
            host_session.rebound(plotvane, curve_path=None if curve is None else curve.name),
            host_session.rebound(
                ascendra,
                Rotavia=host_table,
                time=clock,
                read_data_from_file=form.reader(ascendra.read_data_from_file),
                **watch.globals(),
            ),
            module_output(args),
        ):
            try:
                ascendra.Ascendra_Strategy(
                    args.casino,
                    args.table,
                    args.currency,
                    args.base_unit,
                    args.initial_balance,
                    args.goal,
                    args.max_loss,
                    number,
                    args.to,
                    args.host_version,
                    True,
                )
            except Exception as error:
                if host_session.SessionRecord.last_saved(table) is None:
                    raise  # the session itself failed: nothing to report on
                # After the close saved the record (the curve, drawn last, or the report's step):
                # the outcome is still told, and what failed beside it.
                if isinstance(error, OSError) and curve is not None and error.filename == curve.name:
                    writes.failed(curve_path, error)
                    curve.discard()
                else:
                    close_error = watch.masked(f"{type(error).__name__}: {error}")
            received = mailbox.received
        drawn = curve is not None and curve.kept and str(curve_path.absolute()) not in writes.not_written
        elapsed = time.monotonic() - started
        progress.finish()

    # The message is kept whatever became of its delivery.
    if received is not None:
        writes.attempt(report_eml, outputs.write_bytes, report_eml, received.raw)
    eml_written = received is not None and str(report_eml.absolute()) not in writes.not_written
    written = {curve_path: drawn, report_html: bool(kept_html), report_eml: eml_written}
    drop_older([path for path, done in written.items() if not done], writes)
    record = host_session.SessionRecord.last_saved(table)
    outcome, balance, total_time = (record.outcome, record.balance, record.total_time) if record else (None, None, None)
    delivered = bool(watch.delivered) and (mailbox.sink is None or received is not None)
    reason = None if delivered else (watch.reason() or "the local mail server received nothing")
    result = PlayResult(
        outcome=outcome,
        balance=balance,
        initial_balance=args.initial_balance,
        goal=args.goal,
        net=None if balance is None else round(balance - args.initial_balance, 2),
        spins=len(table.spins),
        stakes=len(table.stakes),
        total_time=total_time,
        option=option,
        stop=stop,
        from_form=not from_command_line,
        wheel=wheel,
        la_partage=args.la_partage,
        la_partage_on=options.la_partage_on(wheel, args.la_partage),
        delivered=delivered,
        delivery_error=reason,
        subject=None if received is None else received.message["Subject"],
        recipients=None if received is None else list(received.rcpt_tos),
        mail_server=mailbox.server,
        balance_curve=curve_path if drawn else None,
        report_html=report_html if kept_html else None,
        report_eml=report_eml if eml_written else None,
        files_not_written=writes.not_written,
        close_error=close_error,
        currency=args.currency,
        elapsed=elapsed,
    )
    yield result
