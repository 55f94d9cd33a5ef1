"""send_email's delivery against a real SMTP server on 127.0.0.1 that fails
in the ways real servers do: one status line for each, the connection closed
as far as it still can be, the result box shown all the same, and never the
password in what is printed."""

import re
import smtplib
import socket
import ssl
import types

import host_log
import pytest
import Rotavia
import trustme
from conftest import write_form
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh
from test_send_email import ORDER, PLAYER, SESSION, SUPPORT, form, mortal_session, output_lines, send, server  # noqa: F401

from ascendra_tools.host.mail_sink import MailSink

BOX = [("Won", "assets/Rotavia_logo.ico")]


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def use_sink(form, table, monkeypatch):
    """Points the settings at a sink of the test's own, started with its knobs."""
    started = []

    def start(with_ca_file=True, **knobs):
        sink = MailSink(**knobs).start()
        started.append(sink)
        for name in ("ASCENDRA_SMTP_PORT", "ASCENDRA_SMTP_CAFILE"):
            monkeypatch.delenv(name, raising=False)
        for name, value in sink.environment(with_ca_file=with_ca_file).items():
            monkeypatch.setenv(name, value)
        return sink

    yield start
    for sink in started:
        sink.stop()


def other_ca_file(tmp_path):
    path = tmp_path / "other-ca.pem"
    trustme.CA().cert_pem.write_to_path(str(path))
    return str(path)


@pytest.mark.parametrize(
    "case, knobs, reason, quit_sent",
    [
        ("STARTTLS refused", dict(refuse_starttls=True), "(454, b'4.7.0 TLS not available')", True),
        ("untrusted by the system", dict(with_ca_file=False), "CERTIFICATE_VERIFY_FAILED", False),
        ("issued by another CA", dict(), "CERTIFICATE_VERIFY_FAILED", False),
        ("login rejected", dict(reject_login=True), "(535, b'5.7.8 Authentication credentials invalid')", True),
        ("recipient refused", dict(refused_recipients=[PLAYER]), "550", True),
    ],
)
def test_a_server_that_fails_gives_one_line_and_still_the_box(
    Ascendra, use_sink, tmp_path, monkeypatch, capsys, case, knobs, reason, quit_sent
):
    sink = use_sink(**knobs)
    if case == "issued by another CA":
        monkeypatch.setenv("ASCENDRA_SMTP_CAFILE", other_ca_file(tmp_path))

    assert send(Ascendra) is None

    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: ") and reason in line
    assert sink.password not in line
    assert sink.messages == []
    (connection,) = sink.connections
    # QUIT where the session can still carry it; after a failed handshake the
    # socket is gone, and the password was never sent.
    assert connection.quit is quit_sent
    if not quit_sent:
        assert not connection.tls and not connection.authenticated
    assert Rotavia.table.boxes == BOX


def test_an_unreachable_server_gives_one_line_and_still_the_box(Ascendra, form, table, monkeypatch, capsys):
    monkeypatch.setenv("ASCENDRA_SMTP_SERVER", "127.0.0.1")
    monkeypatch.setenv("ASCENDRA_SMTP_PORT", str(closed_port()))
    monkeypatch.setenv("ASCENDRA_SMTP_USERNAME", "sender@ascendra.test")
    monkeypatch.setenv("ASCENDRA_SMTP_PASSWORD", "abcd efgh ijkl mnop")
    assert send(Ascendra) is None
    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: ") and "refused" in line
    assert Rotavia.table.boxes == BOX


def smtp_module(smtp_class):
    """A stand-in for the module's smtplib, as the host could bind one."""
    return types.SimpleNamespace(SMTP=smtp_class)


class Closing(smtplib.SMTP):
    closings = []  # one entry per close(), whatever class the connection is of

    def close(self):
        self.closings.append(type(self))
        super().close()


@pytest.mark.parametrize("interruption", [KeyboardInterrupt, SystemExit])
def test_an_interruption_closes_the_connection_and_propagates(Ascendra, use_sink, capsys, interruption):
    sink = use_sink()

    class Interrupted(Closing):
        closings = []

        def login(self, user, password):
            raise interruption()

    Ascendra.smtplib = smtp_module(Interrupted)
    with pytest.raises(interruption):
        send(Ascendra)
    assert len(Interrupted.closings) == 1
    assert output_lines(capsys) == []
    assert Rotavia.table.boxes == []
    assert sink.messages == []


class QuitFails(Closing):
    closings = []
    failure = smtplib.SMTPServerDisconnected  # what its QUIT raises, before any close

    def quit(self):
        raise self.failure("gone while saying goodbye")


@pytest.mark.parametrize("knobs, line", [({}, "Email sent successfully."), (dict(reject_login=True), "Failed")])
def test_a_quit_that_fails_changes_nothing_and_the_connection_is_closed(Ascendra, use_sink, capsys, knobs, line):
    sink = use_sink(**knobs)
    QuitFails.closings = []
    Ascendra.smtplib = smtp_module(QuitFails)
    assert send(Ascendra) is None
    (printed,) = output_lines(capsys)
    assert printed.startswith(line)
    assert len(sink.messages) == (0 if knobs else 1)
    assert len(QuitFails.closings) == 1
    assert Rotavia.table.boxes == BOX


def test_an_interruption_of_quit_closes_the_connection_and_propagates(Ascendra, use_sink, capsys, monkeypatch):
    use_sink()
    QuitFails.closings = []
    monkeypatch.setattr(QuitFails, "failure", KeyboardInterrupt)
    Ascendra.smtplib = smtp_module(QuitFails)
    with pytest.raises(KeyboardInterrupt, match="goodbye"):
        send(Ascendra)
    assert output_lines(capsys) == ["Email sent successfully."]
    assert len(QuitFails.closings) == 1
    assert Rotavia.table.boxes == []


def test_a_connection_dropped_during_the_session_is_only_released(Ascendra, use_sink, capsys):
    use_sink()

    class Dropped(Closing):
        closings = []

        def send_message(self, message, *envelope):
            self.close()
            raise smtplib.SMTPServerDisconnected("Connection unexpectedly closed")

    Ascendra.smtplib = smtp_module(Dropped)
    send(Ascendra)
    assert output_lines(capsys) == ["Failed to send email: Connection unexpectedly closed"]
    assert Rotavia.table.boxes == BOX


@pytest.mark.parametrize("password", ["pässwörd for the sink", "plain but echoed"])
def test_the_password_is_never_printed(Ascendra, use_sink, capsys, password):
    sink = use_sink(password=password)

    class EchoesPassword(smtplib.SMTP):
        # A server or library that quotes the credentials in its error.
        def login(self, user, password):
            raise smtplib.SMTPAuthenticationError(535, f"bad credentials {user}:{password}".encode())

    Ascendra.smtplib = smtp_module(EchoesPassword)
    send(Ascendra)
    captured = capsys.readouterr()
    (line,) = captured.out.splitlines()
    assert line.startswith("Failed to send email: ")
    for secret in (password, "ä", "ö"):
        assert secret not in captured.out + captured.err
    assert sink.connections[0].quit
    assert Rotavia.table.boxes == BOX


def test_the_sink_wants_starttls_before_auth_and_the_right_credentials(server):
    with smtplib.SMTP(server.host, server.port) as client:
        client.ehlo()
        assert not client.has_extn("auth")
        with pytest.raises(smtplib.SMTPSenderRefused, match="STARTTLS"):
            client.sendmail("a@example.com", ["b@example.com"], "Subject: plain\r\n\r\nno")
        client.starttls(context=ssl.create_default_context(cafile=str(server.ca_file)))
        with pytest.raises(smtplib.SMTPAuthenticationError):
            client.login(server.username, server.password + "x")
        client.login(server.username, server.password)
    assert server.messages == []


class QuitRefused(smtplib.SMTP):
    def quit(self):
        raise smtplib.SMTPServerDisconnected("gone while saying goodbye")


class InterruptedLogin(smtplib.SMTP):
    def login(self, user, password):
        raise KeyboardInterrupt


def test_failed_and_interrupted_deliveries_leak_nothing(Ascendra, use_sink, form):
    sink = use_sink(reject_login=True)
    Ascendra.print = lambda line: None
    arguments = mortal_session()
    sender = fresh(SUPPORT)

    def one_report():
        re.purge()  # see test_repeated_reports_leak_nothing
        write_form(form, stop=3)
        sink.clear()
        host_log.clear()
        Rotavia.table.boxes.clear()
        try:
            Ascendra.send_email(*arguments, from_addr=sender)
        finally:
            assert sink.wait_until_idle()  # the server's side of the connection is gone too

    assert_no_leaks(one_report, *arguments, sender, repeat=100)
    Ascendra.smtplib = smtp_module(QuitRefused)
    assert_no_leaks(one_report, *arguments, sender, repeat=100)
    Ascendra.smtplib = smtp_module(InterruptedLogin)
    assert_raises_without_leaks(one_report, KeyboardInterrupt, *arguments, sender, repeat=100)
