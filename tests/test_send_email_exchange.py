"""send_email's SMTP exchange against servers that misbehave on purpose:
plain sockets on 127.0.0.1 that trickle or never end their replies, and the
project's sink made to echo the password, refuse logins, lack SMTPUTF8 or
cap the message size. The time-out bounds the whole delivery, a reply's size
is bounded, the password never shows in any spelling, one wrong password
costs one login, and international addresses go out."""

import base64
import email.utils
import smtplib
import time
import tracemalloc
import types

import pytest
import Rotavia
from conftest import write_form
from leak_check import assert_no_leaks, fresh
from scripted_smtp import QUOTED_AS, QUOTING_REPLY, ScriptedServer, Submission, password_spellings, quoting_replies
from test_send_email import OMITTED, PLAYER, SUPPORT, form, output_lines, send  # noqa: F401
from test_send_email_delivery import BOX, use_sink  # noqa: F401

# -- servers that speak too slowly or too much -------------------------------------


def trickled_greeting(lines, pause):
    def script(connection, stop):
        for _ in range(lines):
            connection.sendall(b"220-still saying hello\r\n")
            if stop.wait(pause):
                return
        connection.sendall(b"220 hello at last\r\n")

    return script


def trickled_bytes(pause):
    def script(connection, stop):
        for byte in b"220 one byte at a time, for ever and ever and ever\r\n":
            connection.sendall(bytes([byte]))
            if stop.wait(pause):
                return

    return script


def slow_answers(pause):
    """Answers each command within a per-read time-out, and too slowly for a
    bound on the whole exchange."""

    def script(connection, stop):
        connection.sendall(b"220 slow.test ESMTP\r\n")
        reader = connection.makefile("rb")
        for answer in (b"250-slow.test\r\n250 STARTTLS\r\n", b"454 4.7.0 not now\r\n"):
            if not reader.readline() or stop.wait(pause):
                return
            connection.sendall(answer)
        reader.readline()

    return script


ENDLESS_LIMIT = 24 * 1024 * 1024


def endless_reply(connection, stop):
    """A greeting whose continuation lines never end (up to 24 MB, so that a
    client that reads them all still comes back)."""
    chunk = b"".join(b"220-" + b"x" * 1000 + b"\r\n" for _ in range(64))
    sent = 0
    while sent < ENDLESS_LIMIT and not stop.is_set():
        connection.sendall(chunk)
        sent += len(chunk)
    connection.sendall(b"220 done\r\n")


@pytest.fixture
def scripted(form, table, monkeypatch):
    """Starts a ScriptedServer with the settings pointing at it."""
    started = []

    def start(script, timeout):
        server = ScriptedServer(script).__enter__()
        started.append(server)
        settings = {
            "ASCENDRA_SMTP_SERVER": "127.0.0.1",
            "ASCENDRA_SMTP_PORT": str(server.port),
            "ASCENDRA_SMTP_USERNAME": "sender@ascendra.test",
            "ASCENDRA_SMTP_PASSWORD": "abcd efgh ijkl mnop",
            "ASCENDRA_SMTP_TIMEOUT": str(timeout),
        }
        monkeypatch.delenv("ASCENDRA_SMTP_CAFILE", raising=False)
        for name, value in settings.items():
            monkeypatch.setenv(name, value)
        return server

    yield start
    for server in started:
        server.__exit__()


@pytest.mark.parametrize(
    "script, waiting_for",
    [
        (trickled_greeting(lines=16, pause=0.5), "the server's greeting"),
        (trickled_bytes(pause=0.3), "the server's greeting"),
        (slow_answers(pause=0.6), "the answer to STARTTLS"),
    ],
    ids=["greeting-by-lines", "greeting-by-bytes", "each-answer-just-in-time"],
)
def test_the_time_out_bounds_the_whole_delivery(Ascendra, scripted, capsys, script, waiting_for):
    scripted(script, timeout=1)
    started = time.monotonic()
    send(Ascendra)
    elapsed = time.monotonic() - started
    (line,) = output_lines(capsys)
    assert line == (
        "Failed to send email: the delivery took longer than 1 seconds (ASCENDRA_SMTP_TIMEOUT), "
        f"waiting for {waiting_for}"
    )
    # Each of these servers answers every single read within the second.
    assert elapsed < 3, elapsed
    assert Rotavia.table.boxes == BOX


def test_an_endless_reply_is_cut_off_and_memory_stays_bounded(Ascendra, scripted, capsys):
    scripted(endless_reply, timeout=30)
    tracemalloc.start()
    try:
        send(Ascendra)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    (line,) = output_lines(capsys)
    assert line == (
        "Failed to send email: the server's reply was longer than 65536 bytes, waiting for the server's greeting"
    )
    assert peak < 4 * 1024 * 1024, peak
    assert Rotavia.table.boxes == BOX


# -- the time-out setting ----------------------------------------------------------


class RecordingSMTP:
    calls = []

    def __init__(self, host, port, *, timeout):
        RecordingSMTP.calls.append(timeout)
        raise ConnectionRefusedError(111, "Connection refused")


@pytest.mark.parametrize("setting, seconds", [("0.1", 0.1), ("2.5", 2.5), ("3600", 3600), ("30", 30)])
def test_a_time_out_from_a_tenth_of_a_second_to_an_hour_is_taken(Ascendra, use_sink, monkeypatch, setting, seconds):
    use_sink()
    monkeypatch.setenv("ASCENDRA_SMTP_TIMEOUT", setting)
    RecordingSMTP.calls = []
    Ascendra.smtplib = types.SimpleNamespace(SMTP=RecordingSMTP)
    send(Ascendra)
    assert RecordingSMTP.calls == [seconds] and type(RecordingSMTP.calls[0]) is type(seconds)


@pytest.mark.parametrize("setting", ["1e10", "3600.5", "0.09", "0", "-1", "nan", "inf", "soon"])
def test_a_time_out_outside_the_range_is_a_failure_that_names_it(Ascendra, use_sink, monkeypatch, capsys, setting):
    sink = use_sink()
    monkeypatch.setenv("ASCENDRA_SMTP_TIMEOUT", setting)
    send(Ascendra)
    assert output_lines(capsys) == [
        f"Failed to send email: ASCENDRA_SMTP_TIMEOUT is not a number of seconds from 0.1 to 3600: {setting!r}"
    ]
    assert sink.connections == []
    assert Rotavia.table.boxes == BOX


def test_a_long_setting_is_cut_where_it_is_echoed(Ascendra, use_sink, monkeypatch, capsys):
    use_sink()
    monkeypatch.setenv("ASCENDRA_SMTP_PORT", "9" * 1_000_000)
    send(Ascendra)
    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: ASCENDRA_SMTP_PORT is not a port number (1 to 65535): '999")
    assert line.endswith("...") and len(line) < 300


# -- the login ---------------------------------------------------------------------

USER = "sender@ascendra.test"


ECHOES = {
    "as text": lambda user, password: f"535 5.7.8 {password} is not the password",
    "as PLAIN": lambda user, password: (
        "535 5.7.8 refused " + base64.b64encode(f"\0{user}\0{password}".encode()).decode()
    ),
    "as LOGIN": lambda user, password: "535 5.7.8 refused " + base64.b64encode(password.encode()).decode(),
}


@pytest.mark.parametrize("echo", ECHOES)
@pytest.mark.parametrize("password", ["s3cr3t-Pa55\\w0rd'", "both\"quotes'\tand\\Zq9", "pässwörd\\Zq9'"])
def test_a_server_that_quotes_the_password_shows_it_masked(Ascendra, use_sink, capsys, echo, password):
    sink = use_sink(password=password, reject_login=True, login_reply=ECHOES[echo])
    send(Ascendra)
    captured = capsys.readouterr()
    (line,) = captured.out.splitlines()
    assert line.startswith("Failed to send email: ") and "535" in line and "********" in line
    for spelling in password_spellings(password, USER):
        assert spelling not in captured.out + captured.err
    assert sink.connections[0].quit
    assert Rotavia.table.boxes == BOX


TRICKY = "pä55\tw'rd\"\\Zq9"  # non-ASCII, a tab, both quotes, a backslash


def test_the_private_masking_masks_each_spelling_the_failure_line_masks(Ascendra):
    collapsed = " ".join(TRICKY.split())  # not the password: the tool masks before it collapses
    mojibake = TRICKY.encode().decode("latin-1")
    for spelling in password_spellings(TRICKY, USER) - {collapsed} | {mojibake}:
        assert Ascendra._mask_password(f"says {spelling}.", TRICKY, USER) == "says ********.", spelling
    plain = QUOTED_AS["as PLAIN"](USER, TRICKY)
    assert Ascendra._mask_password(plain, TRICKY) == plain  # PLAIN's spelling needs the user name
    assert Ascendra._mask_password(plain, TRICKY, username=USER) == "********"
    for no_password in (None, ""):
        assert Ascendra._mask_password(f"says {TRICKY}", no_password, USER) == f"says {TRICKY}"
    with pytest.raises(TypeError, match="text must be str, not bytes"):
        Ascendra._mask_password(TRICKY.encode(), TRICKY, USER)
    with pytest.raises(TypeError, match="password must be str or None, not bytes"):
        Ascendra._mask_password(TRICKY, TRICKY.encode(), USER)


@pytest.fixture
def submission(form, table, monkeypatch, tmp_path):
    """Starts a Submission server (scripted_smtp) with the settings pointing at it."""
    started = []

    def start(password="abcd efgh ijkl mnop", **knobs):
        script = Submission(tmp_path, **knobs)
        server = ScriptedServer(script).__enter__()
        started.append(server)
        for name, value in script.settings(server.port, USER, password).items():
            monkeypatch.setenv(name, value)
        return script

    yield start
    for server in started:
        server.__exit__()


@pytest.mark.parametrize("quoted_as", QUOTED_AS)
@pytest.mark.parametrize("step", QUOTING_REPLY)
def test_a_reply_that_quotes_the_password_at_any_step_shows_it_masked(Ascendra, submission, capsys, step, quoted_as):
    password = TRICKY
    script = submission(password=password, replies=quoting_replies(step, quoted_as, USER, password))
    send(Ascendra)
    captured = capsys.readouterr()
    (line,) = captured.out.splitlines()
    assert line.startswith("Failed to send email: ") and QUOTING_REPLY[step][:3] in line and "********" in line
    for spelling in password_spellings(password, USER):
        assert spelling not in captured.out + captured.err
    assert script.messages == [] and Rotavia.table.boxes == BOX


class Recorded(smtplib.SMTP):
    made = []

    def __init__(self, *args, **kwargs):
        Recorded.made.append(self)
        super().__init__(*args, **kwargs)


@pytest.mark.parametrize("after_data", ["quit", "close", "no line end"])
def test_a_server_that_hangs_up_once_it_took_the_message_has_it_delivered(Ascendra, submission, capsys, after_data):
    script = submission(after_data=after_data)
    Recorded.made = []
    Ascendra.smtplib = types.SimpleNamespace(SMTP=Recorded)
    assert send(Ascendra) is None
    assert output_lines(capsys) == ["Email sent successfully."]
    assert len(script.messages) == 1 and script.quits == (after_data == "quit")
    (connection,) = Recorded.made
    assert connection.sock is None  # closed after use
    assert Rotavia.table.boxes == BOX


def test_one_wrong_password_costs_one_login(Ascendra, use_sink, capsys):
    sink = use_sink(reject_login=True)
    send(Ascendra)
    (line,) = output_lines(capsys)
    assert line == "Failed to send email: (535, b'5.7.8 Authentication credentials invalid')"
    assert [connection.auth_attempts for connection in sink.connections] == [1]


@pytest.mark.parametrize("password", ["pässwörd für Zq9", "日本語のパスワード", "plain ascii"])
def test_a_password_of_any_script_logs_in(Ascendra, use_sink, capsys, password):
    sink = use_sink(password=password)
    send(Ascendra)
    assert output_lines(capsys) == ["Email sent successfully."]
    assert sink.connections[0].authenticated and sink.connections[0].auth_attempts == 1
    assert len(sink.messages) == 1


# -- the envelope and the headers --------------------------------------------------


def test_recipients_the_server_refused_are_a_failure(Ascendra, use_sink, capsys):
    sink = use_sink()

    class RefusesOne(smtplib.SMTP):
        # send_message succeeds as long as one recipient was taken; the ones
        # refused come back as its result.
        def send_message(self, message, *args, **kwargs):
            super().send_message(message, *args, **kwargs)
            return {PLAYER: (550, b"5.1.1 Mailbox unavailable")}

    Ascendra.smtplib = types.SimpleNamespace(SMTP=RefusesOne)
    send(Ascendra)
    assert output_lines(capsys) == [
        "Failed to send email: recipient refused: player@example.com: (550, b'5.1.1 Mailbox unavailable')"
    ]
    assert sink.connections[0].quit
    assert Rotavia.table.boxes == BOX


@pytest.mark.parametrize(
    "to_addr, envelope, header",
    [
        ("plàyer@example.com", "plàyer@example.com", "plàyer@example.com"),
        ("player@bücher.example", "player@xn--bcher-kva.example", "player@xn--bcher-kva.example"),
        ("Jörg <jörg@bücher.example>", "jörg@xn--bcher-kva.example", "Jörg <jörg@xn--bcher-kva.example>"),
    ],
)
def test_international_addresses_are_delivered(Ascendra, use_sink, capsys, to_addr, envelope, header):
    sink = use_sink()
    send(Ascendra, to_addr=to_addr)
    assert output_lines(capsys) == ["Email sent successfully."]
    (received,) = sink.messages
    assert received.rcpt_tos == (envelope,)
    assert received.message["To"] == header


def test_an_international_mailbox_needs_a_server_that_offers_smtputf8(Ascendra, use_sink, form, capsys):
    sink = use_sink(smtputf8=False)
    send(Ascendra, to_addr="plàyer@example.com")
    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: ") and "SMTPUTF8" in line
    assert sink.messages == []
    write_form(form, stop=3)
    send(Ascendra, to_addr="player@bücher.example")  # its domain goes out as IDNA: no SMTPUTF8 needed
    assert output_lines(capsys) == ["Email sent successfully."]
    assert sink.messages[0].rcpt_tos == ("player@xn--bcher-kva.example",)


def test_a_non_ascii_display_name_is_encoded_alone(Ascendra, use_sink, monkeypatch):
    sink = use_sink()
    monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", "Ascendrà Support <reporter@localhost>")
    send(Ascendra, from_addr=OMITTED)
    (received,) = sink.messages
    (sender,) = received.message["From"].addresses
    assert (sender.display_name, sender.addr_spec) == ("Ascendrà Support", "reporter@localhost")
    assert received.mail_from == "reporter@localhost"
    assert b"<reporter@localhost>" in received.raw


def test_the_message_has_a_date_and_a_message_id(Ascendra, use_sink, form):
    sink = use_sink()
    send(Ascendra)
    write_form(form, stop=3)
    send(Ascendra)
    first, second = (received.message for received in sink.messages)
    sent = email.utils.parsedate_to_datetime(first["Date"])
    assert sent.tzinfo is not None and abs(time.time() - sent.timestamp()) < 60
    assert first["Message-ID"].startswith("<") and first["Message-ID"].endswith("@ascendra.test>")
    assert first["Message-ID"] != second["Message-ID"]


def test_a_message_too_large_for_the_server_says_so(Ascendra, use_sink, capsys):
    sink = use_sink(data_size_limit=1000)
    send(Ascendra)
    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: the message is larger than the server accepts: (552, ")
    assert sink.messages == [] and sink.connections[0].quit


# -- references --------------------------------------------------------------------


@pytest.mark.parametrize(
    "script, timeout",
    [(endless_reply, 30), (trickled_bytes(pause=0.05), 0.1)],
    ids=["reply-too-long", "deadline"],
)
def test_deliveries_cut_off_leak_nothing(Ascendra, scripted, form, script, timeout):
    import host_log
    from test_send_email import mortal_session

    scripted(script, timeout=timeout)
    printed = []
    Ascendra.print = printed.append
    arguments = mortal_session()
    sender = fresh(SUPPORT)

    def one_report():
        write_form(form, stop=3)
        host_log.clear()
        Rotavia.table.boxes.clear()
        printed.clear()
        Ascendra.send_email(*arguments, from_addr=sender)
        assert len(printed) == 1 and printed[0].startswith("Failed to send email: ")

    assert_no_leaks(one_report, *arguments, sender, repeat=60)


def test_the_private_masking_leaks_nothing(Ascendra):
    text, password, user = fresh(f"535 5.7.8 {TRICKY} refused", TRICKY, USER)
    assert_no_leaks(lambda: Ascendra._mask_password(text, password, user), text, password, user, new_result=True)
