"""A local SMTP submission server that keeps what it receives.

It listens on 127.0.0.1 only and behaves like a mail provider's submission
port: STARTTLS must come first, AUTH (PLAIN or LOGIN) with the configured
credentials is required before MAIL, and the certificate is issued by a
throwaway CA made for this one server. `ca_file` names that CA's bundle, so a
client verifies the server as it would a real one.

    with MailSink() as sink:
        os.environ.update(sink.environment())
        ...                      # send mail to sink.host:sink.port
        sink.messages[0].message["Subject"]

The failure knobs make the server misbehave the way real servers do:
`refuse_starttls` answers STARTTLS with 454, `reject_login` answers every
AUTH with 535, `refused_recipients` answers RCPT TO for those addresses with
550, `login_reply` (given the login and password tried) words the 535 of
a refused AUTH, `smtputf8=False` withholds SMTPUTF8 and `data_size_limit`
sets the SIZE it advertises. Every connection is recorded (`connections`),
including whether the client sent QUIT and how many AUTH attempts it made;
credentials are never recorded.

The server is aiosmtpd's, extended through a few of its non-public members
(the session factory, the TLS protocol, the controller's start-up trigger):
the project pins the aiosmtpd releases this was written and tested against.
"""

from __future__ import annotations

import dataclasses
import email
import email.message
import email.policy
import pathlib
import secrets
import shutil
import ssl
import string
import tempfile
import threading
from collections.abc import Callable, Iterable

import trustme
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, Session, syntax

__all__ = ["MailSink", "ReceivedMessage", "Connection", "app_password"]

HOST = "127.0.0.1"


def app_password() -> str:
    """A password shaped like a mail provider's application password: four
    groups of four lower-case letters separated by single blanks."""
    letters = string.ascii_lowercase
    return " ".join("".join(secrets.choice(letters) for _ in range(4)) for _ in range(4))


@dataclasses.dataclass(frozen=True)
class ReceivedMessage:
    """One message as the local mail server received it."""

    mail_from: str
    rcpt_tos: tuple[str, ...]
    raw: bytes  # the DATA as received, line ends included
    message: email.message.EmailMessage  # `raw` parsed with the default policy


@dataclasses.dataclass
class Connection:
    """What one client connection did, as far as the tests need to know."""

    tls: bool = False  # the STARTTLS handshake completed
    authenticated: bool = False
    quit: bool = False  # the client sent QUIT
    auth_attempts: int = 0  # AUTH exchanges that reached the check of the credentials


class _Handler:
    def __init__(self, sink: MailSink) -> None:
        self._sink = sink

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self._sink.refused_recipients:
            return "550 5.1.1 Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        received = ReceivedMessage(
            mail_from=envelope.mail_from,
            rcpt_tos=tuple(envelope.rcpt_tos),
            raw=bytes(raw),
            message=email.message_from_bytes(raw, policy=email.policy.default),
        )
        with self._sink._lock:
            self._sink.messages.append(received)
        return "250 OK"


class _Session(Session):
    # aiosmtpd itself still sets the deprecated login_data after every AUTH;
    # the same attribute without the warning keeps test output clean.
    @property
    def login_data(self):
        return self._login_data

    @login_data.setter
    def login_data(self, value):
        self._login_data = value


class _SubmissionServer(SMTP):
    """One client connection: aiosmtpd's SMTP plus the record and the knobs."""

    def __init__(self, sink: MailSink, *args, **kwargs) -> None:
        super().__init__(*args, **kwargs)
        self._sink = sink
        self.record = Connection()
        with sink._lock:
            sink.connections.append(self.record)

    def _create_session(self) -> Session:
        return _Session(self.loop)

    # Both may come twice for one connection (STARTTLS makes it anew, a failed
    # handshake ends it twice): a set keeps the count of open ones right.
    def connection_made(self, transport) -> None:
        with self._sink._idle:
            self._sink._open.add(self)
        super().connection_made(transport)

    def connection_lost(self, error) -> None:
        try:
            super().connection_lost(error)
        finally:
            with self._sink._idle:
                self._sink._open.discard(self)
                self._sink._idle.notify_all()

    @syntax("STARTTLS", when="tls_context")
    async def smtp_STARTTLS(self, arg: str):
        if self._sink.refuse_starttls and not arg:
            await self.push("454 4.7.0 TLS not available")
            return
        await super().smtp_STARTTLS(arg)
        self.record.tls = self._tls_protocol is not None

    @syntax("QUIT")
    async def smtp_QUIT(self, arg: str):
        if not arg:
            self.record.quit = True
        await super().smtp_QUIT(arg)


def _authenticate(server: _SubmissionServer, session, envelope, mechanism, auth_data) -> AuthResult:
    """aiosmtpd's authenticator hook; `server` is the connection asking."""
    sink = server._sink
    server.record.auth_attempts += 1
    accepted = (
        not sink.reject_login
        and isinstance(auth_data, LoginPassword)
        and secrets.compare_digest(auth_data.login, sink.username.encode())
        and secrets.compare_digest(auth_data.password, sink.password.encode())
    )
    if accepted:
        server.record.authenticated = True
        return AuthResult(success=True, handled=False)
    message = None
    if sink.login_reply is not None and isinstance(auth_data, LoginPassword):
        login, password = (part.decode(errors="replace") for part in (auth_data.login, auth_data.password))
        message = sink.login_reply(login, password)
    return AuthResult(success=False, handled=False, message=message)


class _Controller(Controller):
    def __init__(self, sink: MailSink, tls_context: ssl.SSLContext) -> None:
        # Port 0: the system picks a free port, read back once bound.
        super().__init__(_Handler(sink), hostname=HOST, port=0)
        self._sink = sink
        self._tls_context = tls_context

    def factory(self):
        return _SubmissionServer(
            self._sink,
            self.handler,
            hostname="localhost",
            tls_context=self._tls_context,
            require_starttls=True,
            auth_required=True,
            auth_require_tls=True,
            authenticator=_authenticate,
            enable_SMTPUTF8=self._sink.smtputf8,
            data_size_limit=self._sink.data_size_limit,
        )

    def _trigger_server(self):
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


class MailSink:
    """A local submission server; start it with `with` or start()/stop()."""

    def __init__(
        self,
        *,
        username: str = "sender@ascendra.test",
        password: str | None = None,
        support_address: str = "support@ascendra.test",
        refuse_starttls: bool = False,
        reject_login: bool = False,
        refused_recipients: Iterable[str] = (),
        login_reply: Callable[[str, str], str] | None = None,
        smtputf8: bool = True,
        data_size_limit: int | None = 33554432,
    ) -> None:
        self.host = HOST
        self.port: int | None = None
        self.username = username
        self.password = app_password() if password is None else password
        self.support_address = support_address
        self.refuse_starttls = refuse_starttls
        self.reject_login = reject_login
        self.refused_recipients = frozenset(address.lower() for address in refused_recipients)
        self.login_reply = login_reply
        self.smtputf8 = smtputf8
        self.data_size_limit = data_size_limit
        self.ca_file: pathlib.Path | None = None
        self.messages: list[ReceivedMessage] = []
        self.connections: list[Connection] = []
        self._lock = threading.Lock()
        self._idle = threading.Condition()
        self._open: set[_SubmissionServer] = set()
        self._controller: _Controller | None = None
        self._folder: pathlib.Path | None = None

    def start(self) -> MailSink:
        if self._controller is not None:
            raise RuntimeError("the mail sink is already running")
        ca = trustme.CA()
        certificate = ca.issue_cert("localhost", HOST)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        certificate.configure_cert(context)

        self._folder = pathlib.Path(tempfile.mkdtemp(prefix="ascendra-mail-sink-"))
        self.ca_file = self._folder / "ca.pem"
        ca.cert_pem.write_to_path(str(self.ca_file))

        controller = _Controller(self, context)
        try:
            controller.start()
        except BaseException:
            self._remove_folder()
            raise
        self._controller = controller
        self.port = controller.port
        self.clear()  # the controller's own start-up probe is no client's
        return self

    def stop(self) -> None:
        controller, self._controller = self._controller, None
        if controller is not None:
            controller.stop()
        self.port = None
        self._remove_folder()

    def clear(self) -> None:
        """Forgets the messages and connections recorded so far."""
        with self._lock:
            self.messages.clear()
            self.connections.clear()

    def wait_until_idle(self, timeout: float = 10.0) -> bool:
        """Waits until the server has closed every connection on its side;
        False when some are still open after `timeout` seconds."""
        with self._idle:
            return self._idle.wait_for(lambda: not self._open, timeout)

    def environment(self, *, with_ca_file: bool = True) -> dict[str, str]:
        """Every delivery setting that the report e-mail needs to reach this
        server, the support address (the report's sender) included."""
        if self.port is None:
            raise RuntimeError("the mail sink is not running")
        settings = {
            "ASCENDRA_SMTP_SERVER": self.host,
            "ASCENDRA_SMTP_PORT": str(self.port),
            "ASCENDRA_SMTP_USERNAME": self.username,
            "ASCENDRA_SMTP_PASSWORD": self.password,
            "ASCENDRA_SUPPORT_ADDRESS": self.support_address,
        }
        if with_ca_file:
            settings["ASCENDRA_SMTP_CAFILE"] = str(self.ca_file)
        return settings

    def _remove_folder(self) -> None:
        folder, self._folder = self._folder, None
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
        self.ca_file = None

    def __enter__(self) -> MailSink:
        return self.start()

    def __exit__(self, *exc_info) -> None:
        self.stop()
