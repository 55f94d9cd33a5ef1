"""What the tool sees of the report e-mail's delivery while it plays the host:
the module's status line, the report it built, and the SMTP replies behind a
failure, told in words a user can act on. The recipient is checked and the
password masked by the module's own rules (its private `_check_address` and
`_mask_password`), never by copies of them."""

from __future__ import annotations

import builtins
import os
import smtplib
import ssl
from types import ModuleType, SimpleNamespace

SENT = "Email sent successfully."
FAILED = "Failed to send email: "
PASSWORD_SETTING, USERNAME_SETTING = "ASCENDRA_SMTP_PASSWORD", "ASCENDRA_SMTP_USERNAME"


def recipient_problem(ascendra: ModuleType, address: str) -> str | None:
    """Why send_email would refuse `address` as its recipient, in the module's
    words (naming --to), or None; so that a session is never played for a
    report that cannot be addressed."""
    try:
        ascendra._check_address(address, "--to")
    except (TypeError, ValueError) as error:
        return str(error)
    return None


class DeliveryWatch:
    """Stands in for three of the strategy module's globals during a played
    session, as a host may rebind them: `print` (the status line still goes
    out, and is kept), `MIMEText` (the report's HTML is kept) and `smtplib`
    (an SMTP whose failures are kept with the step that raised them).
    `on_html(html)` is called the moment the report exists, before the
    message is sent: whatever happens after, the report can be kept.
    Whatever it words about the delivery is masked as the module masks its
    own failure line (`masked`)."""

    def __init__(self, ascendra: ModuleType, on_html=None) -> None:
        self.lines: list[str] = []
        self.html: str | None = None
        self._on_html = on_html
        self._mask_password = ascendra._mask_password
        self._credentials: tuple[str | None, str | None] = (None, None)  # (password, user name) of the delivery
        self.failure: tuple[str, BaseException] | None = None  # (step, error)
        watch = self

        class WatchedSMTP(smtplib.SMTP):
            def __init__(self, *args, **kwargs):
                # The module has just read its settings: these are what a reply could quote.
                watch._credentials = (os.environ.get(PASSWORD_SETTING), os.environ.get(USERNAME_SETTING))
                try:
                    super().__init__(*args, **kwargs)
                except Exception as error:
                    watch.failure = ("connect", error)
                    raise

            def _watched(step):
                def method(self, *args, **kwargs):
                    try:
                        return getattr(smtplib.SMTP, step)(self, *args, **kwargs)
                    except Exception as error:
                        watch.failure = (step, error)
                        raise

                method.__name__ = step
                return method

            starttls = _watched("starttls")
            login = _watched("login")
            send_message = _watched("send_message")

        self.smtplib = SimpleNamespace(SMTP=WatchedSMTP)

    def print(self, *args, **kwargs) -> None:
        builtins.print(*args, **kwargs)
        self.lines.append(kwargs.get("sep", " ").join(map(str, args)))

    def MIMEText(self, text, *args, **kwargs):
        from email.mime.text import MIMEText

        if len(args) >= 1 and args[0] == "html":
            self.html = text
            if self._on_html is not None:
                self._on_html(text)
        return MIMEText(text, *args, **kwargs)

    def globals(self) -> dict:
        return {"print": self.print, "MIMEText": self.MIMEText, "smtplib": self.smtplib}

    def masked(self, text: str) -> str:
        """`text` with every spelling of the delivery's password masked, by the
        module's own masking."""
        password, username = self._credentials
        return self._mask_password(text, password, username)

    @property
    def delivered(self) -> bool | None:
        """True or False by the module's line; None when it printed none."""
        for line in reversed(self.lines):
            if line == SENT:
                return True
            if line.startswith(FAILED):
                return False
        return None

    @property
    def module_reason(self) -> str | None:
        for line in reversed(self.lines):
            if line.startswith(FAILED):
                return line[len(FAILED) :]
        return None

    def reason(self) -> str | None:
        """Why the report was not delivered, readably and masked; None when it was."""
        if self.delivered is not False:
            return None if self.delivered else "the module reported no delivery"
        words = None if self.failure is None else readable(*self.failure, self.masked)
        # Once more as a whole: a spelling may form where the blanks were collapsed.
        text = words or self.module_reason
        return None if text is None else _printable(self.masked(text))


def _printable(text: str) -> str:
    # A reply's undecodable bytes, kept for the masking, printed as U+FFFD.
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def _reply(code, text, mask) -> str:
    # Decoded so that a password the server echoes in bytes reads as the text
    # the mask knows (an undecodable byte included), and masked before its
    # blanks are collapsed, which would hide a password that holds a tab.
    if isinstance(text, bytes):
        text = text.decode("utf-8", errors="surrogateescape")
    return f"{code} {' '.join(mask(str(text)).split())}".strip()


def _timed_out(error: BaseException) -> bool:
    return isinstance(error, TimeoutError) or isinstance(error.__context__, TimeoutError)


def readable(step: str, error: BaseException, mask) -> str | None:
    """The failure of `step` in words; every server reply in it masked with `mask`."""
    if step == "connect" and isinstance(error, smtplib.SMTPException):
        step = "greeting"  # the connection was made: its greeting is what failed
    if _timed_out(error):
        return f"no answer from the server ({step} timed out; ASCENDRA_SMTP_TIMEOUT sets how long to wait)"
    if isinstance(error, smtplib.SMTPAuthenticationError):
        return f"login rejected: {_reply(error.smtp_code, error.smtp_error, mask)}"
    if isinstance(error, smtplib.SMTPRecipientsRefused):
        refused = "; ".join(f"{address}: {_reply(*reply, mask)}" for address, reply in error.recipients.items())
        return f"recipient refused: {refused}"
    if isinstance(error, smtplib.SMTPSenderRefused) and error.smtp_code == 552:
        # SIZE makes the server refuse a message too large at MAIL FROM already.
        return f"message refused as too large: {_reply(error.smtp_code, error.smtp_error, mask)}"
    if isinstance(error, smtplib.SMTPSenderRefused):
        return f"sender {error.sender} refused: {_reply(error.smtp_code, error.smtp_error, mask)}"
    if isinstance(error, ssl.SSLCertVerificationError):
        return f"the server's certificate is not trusted: {error.verify_message}"
    if isinstance(error, smtplib.SMTPNotSupportedError) and step == "starttls":
        return "the server does not offer STARTTLS"
    if isinstance(error, smtplib.SMTPResponseException):
        what = {
            "starttls": "STARTTLS refused",
            "login": "login rejected",
            "send_message": "message refused",
            "greeting": "connection refused",
        }.get(step, "refused")
        return f"{what}: {_reply(error.smtp_code, error.smtp_error, mask)}"
    if isinstance(error, smtplib.SMTPServerDisconnected):
        return f"the server closed the connection during {step}: {error}"
    if isinstance(error, ConnectionRefusedError):
        return "the server cannot be reached: connection refused"
    if isinstance(error, OSError) and step == "connect":
        return f"the server cannot be reached: {error.strerror or error}"
    return None
