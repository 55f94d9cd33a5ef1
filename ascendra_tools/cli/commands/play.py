"""`ascendra play`: one live session on the virtual table, with its report
e-mail and its balance curve."""

from __future__ import annotations

import dataclasses
import os
import pathlib
import time

from ascendra_tools.host import session as host_session
from ascendra_tools.host.delivery import DeliveryWatch
from ascendra_tools.host.session import OPTION_KEY, STOP_KEY

from .. import errors, options
from ..errors import UsageError
from ..render import (
    Note,
    Section,
    amounts_line,
    module_output,
    money,
    progress_for,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    f"Plays one live session of the strategy on the virtual table, as the host would, and writes the "
    f"report e-mail's HTML and the balance curve into the output folder. The report goes to a local mail "
    f"server, or to yours when the ASCENDRA_SMTP_* settings are set. Exit code "
    f"{errors.NOT_DELIVERED} when the session was played but its report was not delivered."
)


def parents():
    return [options.table_parent(), options.amounts_parent(), options.form_parent(), options.run_parent()]


def add_arguments(parser) -> None:
    d = options.DEFAULTS
    group = parser.add_argument_group("the session")
    group.add_argument(
        "--to",
        type=options.address,
        default=d["to"],
        metavar="ADDRESS",
        help=f"the report's recipient (default {d['to']})",
    )
    group.add_argument(
        "--host-version",
        default=d["version"],
        metavar="TEXT",
        help=f"the host's version text that the module passes to its chip clicks (default {d['version']})",
    )
    group.add_argument(
        "--max-stake",
        type=options.amount,
        default=d["max_stake"],
        metavar="AMOUNT",
        help=f"the table's largest even-money stake (default {d['max_stake']})",
    )
    group.add_argument("--la-partage", action="store_true", help="a zero returns half the stake at this table")
    group.add_argument(
        "--spin-seconds",
        type=options.seconds,
        default=0.0,
        metavar="SECONDS",
        help="how long each spin takes, 0 to 60; the module's own pauses then last as long as it "
        "asks (default 0: instant)",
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
    delivered: bool
    delivery_error: str | None  # why the report was not delivered, readably
    subject: str | None  # as the local mail server received it
    recipients: list[str] | None
    mail_server: str | None  # the user's own server, when its settings were given
    balance_curve: pathlib.Path | None
    report_html: pathlib.Path | None
    report_eml: pathlib.Path | None
    currency: str = dataclasses.field(default="$", metadata=text_only())
    elapsed: float = dataclasses.field(default=0.0, metadata=text_only())

    def exit_code(self) -> int:
        return errors.OK if self.delivered else errors.NOT_DELIVERED

    def outcome_words(self) -> str:
        word = self.outcome or "no outcome"
        if self.outcome == "Won":
            word += f" ({wins_in_a_row(self.stop)})"
        elif self.outcome == "Lost":
            word += " (the next stake would pass the loss floor)"
        elif self.outcome == "Table Limit":
            word += " (the next stake is above the table's largest)"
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
            f"  {self.spins} spins ({self.stakes} stakes placed); balance {money(c, self.initial_balance)} -> "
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


def run(args):
    options.check_amounts(args)
    options.check_table(args)
    if os.environ.get("ASCENDRA_SMTP_SERVER") and not os.environ.get("ASCENDRA_SUPPORT_ADDRESS"):
        # Live play sends the report from the support address: without one
        # the module builds no message at all, so there would be no report
        # to keep either. Said before a session is spent on it.
        raise UsageError(
            "ASCENDRA_SUPPORT_ADDRESS is not set: the report e-mail to your server "
            f"{os.environ['ASCENDRA_SMTP_SERVER']} would have no sender (set it, or unset "
            "ASCENDRA_SMTP_SERVER to use the local mail server)"
        )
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
    # Played for its outcome: the table keeps no ledger of every spin.
    table = rotavia.reset(
        max_stake=args.max_stake,
        balance=args.initial_balance,
        la_partage=[args.table] if args.la_partage else [],
        ledger=False,
    )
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

    watch = DeliveryWatch()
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
        clock = host_session.HostClock(form, pace=1 if args.spin_seconds else 0)
        host_table = host_session.HostTable(rotavia, args.spin_seconds, on_spin if progress.enabled else None)
        started = time.monotonic()
        with (
            host_session.report_mailbox() as mailbox,
            host_session.rebound(plotvane, curve_path=str(curve_path)),
            host_session.rebound(
                ascendra,
                Rotavia=host_table,
                time=clock,
                read_data_from_file=form.reader(ascendra.read_data_from_file),
                **watch.globals(),
            ),
            module_output(args),
        ):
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
            received = mailbox.received
        elapsed = time.monotonic() - started
        progress.finish()

    # The report is kept whatever became of its delivery.
    if watch.html is not None:
        report_html.write_bytes(watch.html.encode("utf-8"))
    if received is not None:
        report_eml.write_bytes(received.raw)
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
        delivered=delivered,
        delivery_error=reason,
        subject=None if received is None else received.message["Subject"],
        recipients=None if received is None else list(received.rcpt_tos),
        mail_server=mailbox.server,
        balance_curve=curve_path if curve_path.is_file() else None,
        report_html=report_html if watch.html is not None else None,
        report_eml=report_eml if received is not None else None,
        currency=args.currency,
        elapsed=elapsed,
    )
    yield result
