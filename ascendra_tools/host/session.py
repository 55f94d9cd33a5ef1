"""The tool's side of the simulated host: where its modules are, the per-user
form-data file that the host saves, the clock and the table that the strategy
module sees during a run, and the mail server that receives the report.

The tool plays the host application: it imports the strategy module with the
simulated host's modules on the import path, saves the user's form into the
form-data file of a private data folder as the host does, and rebinds a few
of the module's globals for the length of a run (as a host may), restoring
them afterwards.
"""

from __future__ import annotations

import collections
import contextlib
import importlib
import os
import sys
import time
from collections.abc import Callable, Iterator
from types import ModuleType

TYPE_CHECKING = False  # pathlib for the annotations alone, as in cli/options.py
if TYPE_CHECKING:
    import pathlib

DATA_FOLDER = "Brellinor"
FORM_FILE = "form_data.txt"
OPTION_KEY = "option_menu_ascendra"
STOP_KEY = "ascendra_stop_wins"

# The six entries of the strategy's option menu, as the host saves them.
OPTION_TEXTS = (
    "Ascendra on Red",
    "Ascendra on Black",
    "Ascendra on Even",
    "Ascendra on Odd",
    "Ascendra on 1-18",
    "Ascendra on 19-36",
)


class HostMissing(RuntimeError):
    """The simulated host's modules cannot be found or imported."""


class BadForm(ValueError):
    """The user's form-data file holds something other than the host's form."""


def simulated_host_folder() -> pathlib.Path:
    """The simulated host: the copy installed with this package, else the
    repository's own folder when the tool runs from a checkout."""
    import pathlib

    package = pathlib.Path(__file__).resolve().parent.parent
    for folder in (package / "simulated_host", package.parent / "simulated_host"):
        if (folder / "Rotavia.py").is_file():
            return folder
    raise HostMissing("the simulated host is missing: reinstall the project (pip install .)")


def load_modules() -> dict[str, ModuleType]:
    """Imports the strategy module inside the simulated host, and the host
    modules it binds; returns them by name."""
    folder = str(simulated_host_folder())
    if folder not in sys.path:
        sys.path.insert(0, folder)
    try:
        modules = {name: importlib.import_module(name) for name in ("Rotavia", "Quotalis", "Plotvane")}
        modules["Ascendra"] = importlib.import_module("Ascendra")
    except ImportError as error:
        raise HostMissing(
            f"cannot import {error.name or 'the modules'}: build and install the project first (pip install .): {error}"
        ) from error
    return modules


@contextlib.contextmanager
def rebound(module: ModuleType, **names: object) -> Iterator[None]:
    """Rebinds globals of `module` for the block, as a host may; restores them."""
    missing = object()
    saved = {name: getattr(module, name, missing) for name in names}
    try:
        for name, value in names.items():
            setattr(module, name, value)
        yield
    finally:
        for name, value in saved.items():
            if value is missing:
                if hasattr(module, name):
                    delattr(module, name)
            else:
                setattr(module, name, value)


@contextlib.contextmanager
def environment(**settings: str) -> Iterator[None]:
    """Sets environment variables of this process for the block."""
    saved = {name: os.environ.get(name) for name in settings}
    try:
        os.environ.update(settings)
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


class FormFile:
    """The host's form-data file in a per-user application-data folder.

    `path` is the file the user knows (their own with --appdata); the module
    reads and empties `working`, the copy in the run's private folder, which
    is the same file when no folder of the user's is given."""

    def __init__(self, appdata: pathlib.Path, working: pathlib.Path | None = None) -> None:
        self.appdata = appdata
        self.path = appdata / DATA_FOLDER / FORM_FILE
        self.working = self.path if working is None else working / DATA_FOLDER / FORM_FILE
        self._form: dict | None = None

    def saved_form(self) -> dict | None:
        """The form the user's file holds (their last save), or None when it
        is missing or empty; BadForm when it holds something else, or is no
        regular file, or is larger than any form the host saves."""
        from ascendra_tools.host import user_file

        try:
            text = self._read_users(user_file.read_user_text)
        except UnicodeDecodeError as error:
            raise BadForm(f"{self.path} does not hold the host's form: {error}") from None
        if not text:
            return None
        import json  # only where a form is read or written, not at every command's start

        try:
            form = json.loads(text)
        except ValueError as error:
            raise BadForm(f"{self.path} does not hold the host's form: {error}") from None
        if not isinstance(form, dict):
            raise BadForm(f"{self.path} does not hold the host's form: not a JSON object")
        return form

    def copy_to_working(self) -> None:
        """Copies the user's file (when there is one) to the working copy,
        which the module then reads and empties."""
        from ascendra_tools.host import user_file

        content = self._read_users(user_file.read_user_file)
        if content is not None:
            self.working.parent.mkdir(parents=True, exist_ok=True)
            self.working.write_bytes(content)

    def _read_users(self, read: Callable):
        """The user's file as `read` gives it (one of the bounded reads of
        user_file), or None when it is missing."""
        from ascendra_tools.host import user_file

        try:
            return read(self.path, user_file.FORM_FILE_LIMIT, "a form-data file")
        except FileNotFoundError:
            return None
        except user_file.NotReadable as error:
            raise BadForm(str(error)) from None

    def save(self, option: str, stop: int) -> None:
        """Saves the form as the host does: its field values as texts."""
        self._form = {OPTION_KEY: option, STOP_KEY: str(stop)}
        self._write()

    def keep(self, form: dict) -> None:
        """Adopts a form already in the file as the one the host saves again."""
        self._form = dict(form)

    _reads_reported = False  # set by reader()
    _read_since_look = True

    def reader(self, read: Callable) -> Callable:
        """The module's `read_data_from_file` (looked up at every read),
        reporting each read: only a read empties the file, so the host then
        looks at it at the first pause after one, not at every pause."""
        self._reads_reported = True

        def read_data_from_file(file_path):
            self._read_since_look = True
            return read(file_path)

        return read_data_from_file

    def save_again_if_empty(self) -> None:
        """The host saves its form again once a reader has emptied the file
        (the strategy empties it after every read and then waits for it)."""
        if self._form is None or (self._reads_reported and not self._read_since_look):
            return
        self._read_since_look = False
        try:
            if self.working.stat().st_size > 0:
                return
        except FileNotFoundError:
            pass
        self._write()

    def _write(self) -> None:
        import json

        self.working.parent.mkdir(parents=True, exist_ok=True)
        self.working.write_text(json.dumps(self._form))


@contextlib.contextmanager
def data_folder(appdata: pathlib.Path | None) -> Iterator[FormFile]:
    """The per-user data folder for a run, named by APPDATA for its length:
    always a private temporary one. The module empties the form-data file it
    reads, and a run stopped by a signal has no chance to put anything back,
    so the user's own file (with `appdata`) is only ever read: a copy of it
    in the private folder is what the module reads and empties."""
    import pathlib

    from ascendra_tools.host import scratch  # only where a run has a data folder, not at every command's start

    with scratch.folder("appdata") as private:
        form = FormFile(pathlib.Path(private) if appdata is None else appdata, pathlib.Path(private))
        if appdata is not None:
            form.copy_to_working()
        with environment(APPDATA=private):
            yield form


class HostClock:
    """The `time` module as the strategy module sees it during a run.

    Every pause gives the host its turn first: it saves the form again if a
    reader has emptied the file (the strategy waits for the form by pausing
    between reads). `pace` scales the pauses themselves: 1 waits as asked,
    0 not at all. The clock is the real one.
    """

    def __init__(self, form: FormFile, pace: float) -> None:
        self._form = form
        self._pace = pace

    def sleep(self, seconds: float) -> None:
        self._form.save_again_if_empty()
        if self._pace:
            time.sleep(seconds * self._pace)

    def __getattr__(self, name: str):
        return getattr(time, name)


class HostTable:
    """The automation module as the strategy module sees it during a played
    session: the virtual table's own operations, except that reading a result
    first lets the wheel spin for `spin_seconds` and afterwards reports the
    spin to `on_spin(number, result, stake, account)`."""

    def __init__(
        self,
        rotavia: ModuleType,
        spin_seconds: float,
        on_spin: Callable[[int, int, object, object], None] | None = None,
    ) -> None:
        self._rotavia = rotavia
        self._spin_seconds = spin_seconds
        self._on_spin = on_spin

    def find_best_combination(self, casino, table_name, currency, base_unit, version):
        # The strategy stakes the base unit rounded to cents; the table makes
        # that stake of chips (0.125 is staked as 0.12).
        return self._rotavia.find_best_combination(casino, table_name, currency, round(base_unit, 2), version)

    def result_check(self, *args):
        if self._spin_seconds:
            time.sleep(self._spin_seconds)
        result = self._rotavia.result_check(*args)
        if self._on_spin is not None:
            spins = self._rotavia.table.spins
            number, stake, account = spins[-1]
            self._on_spin(len(spins), number, stake, account)
        return result

    def __getattr__(self, name: str):
        return getattr(self._rotavia, name)


class HostWheel:
    """The virtual table's wheel, drawn from the host's simulated wheel
    (`Quotalis.spin_wheel`), so a played session spins the same wheel that
    the offline analysis does (the table asks its wheel for randint(0, 36))."""

    def __init__(self, quotalis: ModuleType) -> None:
        self._quotalis = quotalis

    def randint(self, low: int, high: int) -> int:
        number = self._quotalis.spin_wheel()
        if not low <= number <= high:
            raise ValueError(f"the wheel gave {number}, outside {low} to {high}")
        return number


class SessionRecord(
    collections.namedtuple(
        "SessionRecord", "date casino strategy base_unit initial_balance goal balance outcome total_time"
    )
):
    """The record a live session hands to the host's `save_data`, read by
    name: its nine items in the module's order. `balance` is the final
    balance, `outcome` "Won", "Lost", "Table Limit" or "Tied". (A
    collections namedtuple: typing's NamedTuple would import the typing
    module at every command's start.)"""

    __slots__ = ()

    @classmethod
    def last_saved(cls, table) -> SessionRecord | None:
        """The virtual table's last saved record, or None before any."""
        return cls(*table.saved_data[-1]) if table.saved_data else None


class SessionTally:
    """Stands in for the module's simulator during a search: calls the real
    one and counts its "yes" answers in blocks of `repetition` sessions, one
    block per success-percentage run, reporting each finished block to
    `on_block(index, base_unit, yes)`. A block whose sessions did not all
    play the same base unit is reported with None."""

    def __init__(
        self,
        simulator: Callable,
        repetition: int,
        on_block: Callable[[int, object, int], None] | None = None,
        on_session: Callable[[int], None] | None = None,
        before_block: Callable[[int], None] | None = None,
    ) -> None:
        self._simulator = simulator
        self._repetition = repetition
        self._on_block = on_block
        self._on_session = on_session  # called with the sessions done in the block
        self._before_block = before_block  # called with the block's index before its first session
        self._blocks = 0
        self._sessions = 0
        self._yes = 0
        self._base_unit: object = None
        self._uniform = True

    def __call__(self, *args, **kwargs):
        if self._sessions == 0 and self._before_block is not None:
            self._before_block(self._blocks)
        answer = self._simulator(*args, **kwargs)
        base_unit = args[0] if args else kwargs.get("base_unit")
        if self._sessions == 0:
            self._base_unit, self._uniform = base_unit, True
        elif base_unit is not self._base_unit and base_unit != self._base_unit:
            self._uniform = False
        self._sessions += 1
        self._yes += answer == "yes"
        if self._on_session is not None:
            self._on_session(self._sessions)
        if self._sessions == self._repetition:
            if self._on_block is not None:
                self._on_block(self._blocks, self._base_unit if self._uniform else None, self._yes)
            self._blocks += 1
            self._sessions = self._yes = 0
        return answer


class ReportMailbox:
    """Where the report e-mail goes: the local mail sink that the tool starts
    (its own throwaway certificate authority), or the user's own server when
    its settings are in the environment."""

    def __init__(self, sink=None, server: str | None = None) -> None:
        self.sink = sink
        self.server = server

    @property
    def received(self):
        """The report as the local sink received it, or None."""
        if self.sink is None or not self.sink.messages:
            return None
        return self.sink.messages[-1]


SUPPORT_ADDRESS = "support@ascendra.test"


@contextlib.contextmanager
def report_mailbox() -> Iterator[ReportMailbox]:
    if os.environ.get("ASCENDRA_SMTP_SERVER"):
        yield ReportMailbox(server=os.environ["ASCENDRA_SMTP_SERVER"])
        return
    try:
        from ascendra_tools.host.mail_sink import MailSink
    except ImportError as error:
        raise HostMissing(f"the local mail server needs the demo extra (pip install '.[demo]'): {error}") from error
    with MailSink(support_address=os.environ.get("ASCENDRA_SUPPORT_ADDRESS") or SUPPORT_ADDRESS) as sink:
        with environment(**sink.environment()):
            yield ReportMailbox(sink=sink)
