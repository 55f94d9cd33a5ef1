"""`ascendra play` against the user's own mail server: a failed delivery is
reported as failed (exit code 3), with a readable reason, and the report is
kept; the README's settings recipe delivers; a server that never answers
ends in a time-out; a reply that quotes the password shows it masked; a
server that hangs up once it took the message has it delivered; a recipient
that send_email would refuse is a usage error before any stake."""

import json
import pathlib
import socket
import threading

import pytest
import Rotavia
from cli_run import run
from scripted_smtp import QUOTED_AS, QUOTING_REPLY, ScriptedServer, Submission, password_spellings, quoting_replies
from test_send_email import send

from ascendra_tools.host.mail_sink import MailSink

NOT_DELIVERED = 3


@pytest.fixture(scope="module")
def servers():
    """One server per misbehaviour, shared by the module's tests."""
    sinks = {
        "good": MailSink(),
        "no_starttls": MailSink(refuse_starttls=True),
        "bad_login": MailSink(reject_login=True),
        "refusing": MailSink(refused_recipients=["player@ascendra.test"]),
        "small": MailSink(data_size_limit=1000),
    }
    for sink in sinks.values():
        sink.start()
    yield sinks
    for sink in sinks.values():
        sink.stop()


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def failure_settings(servers, case, tmp_path):
    """The settings of one failure case, and the reason the summary must give."""
    good = servers["good"].environment()
    if case == "unreachable":
        return {**good, "ASCENDRA_SMTP_PORT": str(closed_port())}, "the server cannot be reached: connection refused"
    if case == "starttls refused":
        return servers["no_starttls"].environment(), "STARTTLS refused: 454 4.7.0 TLS not available"
    if case == "untrusted certificate":
        return (
            servers["good"].environment(with_ca_file=False),
            "the server's certificate is not trusted: unable to get local issuer certificate",
        )
    if case == "login rejected":
        return servers["bad_login"].environment(), "login rejected: 535 5.7.8 Authentication credentials invalid"
    if case == "recipient refused":
        return (
            servers["refusing"].environment(),
            "recipient refused: player@ascendra.test: 550 5.1.1 Recipient address rejected",
        )
    if case == "message too large":
        return (
            servers["small"].environment(),
            "message refused as too large: 552 Error: message size exceeds fixed maximum message size",
        )
    raise AssertionError(case)


CASES = [
    "unreachable",
    "starttls refused",
    "untrusted certificate",
    "login rejected",
    "recipient refused",
    "message too large",
]


@pytest.mark.parametrize("case", CASES)
def test_a_failed_delivery_is_reported_as_failed_and_the_report_kept(tool, servers, tmp_path, case):
    settings, reason = failure_settings(servers, case, tmp_path)
    out = tmp_path / "out"
    done = tool("play", "--seed", 4, "--out", out, env=settings)
    assert done.returncode == NOT_DELIVERED, done.stderr
    lines = done.stdout.splitlines()
    failures = [line for line in lines if line.startswith("Failed to send email: ")]
    assert len(failures) == 1  # the module's own line, once
    assert "Email sent successfully." not in lines
    (summary,) = [line for line in lines if line.startswith("Report e-mail")]
    assert summary.startswith("Report e-mail NOT delivered") and summary.endswith(f": {reason}")
    assert "(b'" not in summary and "b'" not in summary  # replies in words, not Python values
    assert lines.index(failures[0]) < lines.index(next(line for line in lines if line.startswith("Outcome: ")))
    html = (out / "report.html").read_text(encoding="utf-8")
    assert html.lstrip().startswith("<html>") and "Ascendra" in html
    assert not (out / "report.eml").exists()

    answer = json.loads(tool("play", "--seed", 4, "--out", out, "--json", env=settings).stdout)
    assert answer["delivered"] is False and answer["delivery_error"] == reason
    assert pathlib.Path(answer["report_html"]).read_text(encoding="utf-8") == html


@pytest.mark.parametrize(
    "case, problems",
    [
        ("server only", ["ASCENDRA_SMTP_USERNAME, ASCENDRA_SMTP_PASSWORD and ASCENDRA_SUPPORT_ADDRESS are not set"]),
        ("no support address", ["ASCENDRA_SUPPORT_ADDRESS is not set"]),
        ("login missing", ["ASCENDRA_SMTP_USERNAME and ASCENDRA_SMTP_PASSWORD are not set"]),  # empty is missing
        ("CA file missing", ["ASCENDRA_SMTP_CAFILE names no file: {missing} does not exist"]),
        ("time-out not a number", ["ASCENDRA_SMTP_TIMEOUT is not a number of seconds from 0.1 to 3600: 'soon'"]),
        ("time-out too long", ["ASCENDRA_SMTP_TIMEOUT is not a number of seconds from 0.1 to 3600: '1e10'"]),
        (
            "port and password",
            ["ASCENDRA_SMTP_PASSWORD is not set", "ASCENDRA_SMTP_PORT is not a port number (1 to 65535): '0x19'"],
        ),
    ],
)
def test_settings_that_would_fail_are_named_in_one_line_before_the_session(tool, servers, tmp_path, case, problems):
    """No session is spent on a report that cannot go out, and no server is contacted."""
    good = servers["good"].environment()
    missing = tmp_path / "absent" / "ca.pem"
    settings = {
        "server only": {"ASCENDRA_SMTP_SERVER": good["ASCENDRA_SMTP_SERVER"]},
        "no support address": {**good, "ASCENDRA_SUPPORT_ADDRESS": None},
        "login missing": {**good, "ASCENDRA_SMTP_USERNAME": None, "ASCENDRA_SMTP_PASSWORD": ""},
        "CA file missing": {**good, "ASCENDRA_SMTP_CAFILE": str(missing)},
        "time-out not a number": {**good, "ASCENDRA_SMTP_TIMEOUT": "soon"},
        "time-out too long": {**good, "ASCENDRA_SMTP_TIMEOUT": "1e10"},
        "port and password": {**good, "ASCENDRA_SMTP_PASSWORD": None, "ASCENDRA_SMTP_PORT": "0x19"},
    }[case]
    servers["good"].clear()
    out = tmp_path / "out"
    done = tool("play", "--out", out, env=settings)
    assert done.returncode == 2 and done.stdout == ""
    (line,) = done.stderr.splitlines()
    assert line.startswith(f"ascendra: error: the report e-mail to your server {good['ASCENDRA_SMTP_SERVER']}")
    assert all(problem.format(missing=missing) in line for problem in problems), line
    assert not out.exists() and servers["good"].connections == []


def test_the_readme_recipe_delivers_through_the_sink(tool, servers, tmp_path):
    sink = servers["good"]
    sink.clear()
    done = tool("play", "--seed", 4, "--out", tmp_path, env=sink.environment())
    assert done.returncode == 0, done.stderr
    assert "Email sent successfully." in done.stdout.splitlines()
    assert f"Report e-mail accepted by your server {sink.host}" in done.stdout
    (received,) = sink.messages
    assert received.mail_from == received.message["From"] == sink.support_address
    assert received.rcpt_tos == ("player@ascendra.test",)
    html = received.message.get_body(preferencelist=("html",)).get_content()
    assert (tmp_path / "report.html").read_text(encoding="utf-8") == html


@pytest.fixture
def silent_server():
    """Accepts connections and never says a word."""
    listener = socket.create_server(("127.0.0.1", 0))
    accepted, stop = [], threading.Event()

    def serve():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except TimeoutError:
                pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield listener.getsockname()[1], accepted
    stop.set()
    thread.join()
    for connection in accepted:
        connection.close()
    listener.close()


def test_a_server_that_never_answers_times_out_as_a_failed_delivery(servers, silent_server, tmp_path):
    port, accepted = silent_server
    settings = {**servers["good"].environment(), "ASCENDRA_SMTP_PORT": str(port), "ASCENDRA_SMTP_TIMEOUT": "0.5"}
    done = run("play", "--seed", 4, "--out", tmp_path, env=settings, timeout=60)
    assert done.returncode == NOT_DELIVERED, done.stderr
    assert accepted  # it did connect
    lines = done.stdout.splitlines()
    assert [line for line in lines if line.startswith("Failed to send email: ")] == [
        "Failed to send email: the delivery took longer than 0.5 seconds (ASCENDRA_SMTP_TIMEOUT), "
        "waiting for the server's greeting"
    ]
    assert any(line.startswith("Outcome: ") for line in lines)  # the session closed: the result box came
    (summary,) = [line for line in lines if line.startswith("Report e-mail NOT delivered")]
    assert "(greeting timed out;" in summary


# -- servers written for these tests ------------------------------------------------

USER = "sender@ascendra.test"
PASSWORD = "pä55\tw'rd\"\\Zq9"  # non-ASCII, a tab, both quotes, a backslash


@pytest.fixture
def submission(tmp_path):
    """Starts a Submission server (scripted_smtp); gives it and the settings for it."""
    started = []

    def start(**knobs):
        script = Submission(tmp_path, **knobs)
        server = ScriptedServer(script).__enter__()
        started.append(server)
        return script, script.settings(server.port, USER, PASSWORD)

    yield start
    for server in started:
        server.__exit__()


@pytest.mark.parametrize("quoted_as", QUOTED_AS)
@pytest.mark.parametrize("step", QUOTING_REPLY)
def test_a_reply_that_quotes_the_password_shows_it_masked_in_every_line(tool, submission, tmp_path, step, quoted_as):
    script, settings = submission(replies=quoting_replies(step, quoted_as, USER, PASSWORD))
    done = tool("play", "--seed", 4, "--out", tmp_path, env=settings)
    answer = json.loads(tool("play", "--seed", 4, "--out", tmp_path, "--json", env=settings).stdout)
    assert done.returncode == NOT_DELIVERED and answer["delivered"] is False
    (summary,) = [line for line in done.stdout.splitlines() if line.startswith("Report e-mail NOT delivered")]
    assert summary.endswith(f": {answer['delivery_error']}")
    assert QUOTING_REPLY[step][:3] in answer["delivery_error"] and "********" in answer["delivery_error"]
    printed = done.stdout + done.stderr + json.dumps(answer, ensure_ascii=False)
    for spelling in password_spellings(PASSWORD, USER):
        assert spelling not in printed, spelling
    assert script.messages == []


@pytest.mark.parametrize("after_data", ["close", "no line end"])
def test_a_server_that_hangs_up_once_it_took_the_message_has_it_delivered(tool, submission, tmp_path, after_data):
    script, settings = submission(after_data=after_data)
    done = tool("play", "--seed", 4, "--out", tmp_path, env=settings)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines.count("Email sent successfully.") == 1
    assert any(line.startswith("Outcome: ") for line in lines)  # the result box came
    assert "Report e-mail accepted by your server 127.0.0.1" in lines
    assert not any("close failed" in line for line in lines)
    assert len(script.messages) == 1 and script.quits == 0


# -- the recipient -------------------------------------------------------------------

BAD_RECIPIENTS = {
    "a control character": ("a\x01b@x.test", "must not contain line breaks or control characters: '\\x01' at index 1"),
    "a line break": ("a@x.test\nBcc: b@x.test", "must not contain line breaks or control characters"),
    "a leading dot": (".a@x.test", "must be one e-mail address: '.a@x.test'"),
    "a trailing dot in the local part": ("a.@x.test", "must be one e-mail address"),
    "two dots in the local part": ("a..b@x.test", "must be one e-mail address"),
    "two dots in the domain": ("a@x..test", "must be one e-mail address: 'a@x..test'"),
    "a leading dot in the domain": ("a@.x.test", "must be one e-mail address"),
    "a trailing dot in the domain": ("a@x.test.", "must be one e-mail address: 'a@x.test.'"),
    "a 65-character local part": ("a" * 65 + "@x.test", "(its local part is longer than 64 characters)"),
    "a 260-character domain": ("a@" + "d" * 255 + ".test", "(its domain is longer than 255 characters)"),
    "a blank in the local part": ("a b@x.test", "must be one e-mail address"),
    "two addresses": ("a@x.test, b@x.test", "must be one e-mail address"),
    "a group": ("friends: a@x.test;", "must be one e-mail address"),
    "empty": ("", "must be one e-mail address: ''"),
}


@pytest.mark.parametrize("case", BAD_RECIPIENTS)
def test_a_recipient_send_email_would_refuse_is_a_usage_error_before_any_stake(tool, Ascendra, tmp_path, case):
    address, why = BAD_RECIPIENTS[case]
    table = Rotavia.reset()
    out = tmp_path / "out"
    done = tool("play", "--to", address, "--out", out)
    assert done.returncode == 2 and done.stdout == ""
    (line,) = done.stderr.splitlines()
    assert line.startswith("ascendra: error: --to must ") and why in line
    assert Rotavia.table is table and table.stakes == [] and not out.exists()
    with pytest.raises(ValueError) as refused:  # send_email's own refusal, word for word
        send(Ascendra, to_addr=address)
    assert line == "ascendra: error: " + str(refused.value).replace("send_email() to_addr", "--to")


@pytest.mark.parametrize(
    "address, envelope",
    [
        ("player@ascendra.test", "player@ascendra.test"),
        ("p" * 64 + "@ascendra.test", "p" * 64 + "@ascendra.test"),
        ("Lucky Player <lucky@ascendra.test>", "lucky@ascendra.test"),
        ("lucky@ascendra.test (a comment)", "lucky@ascendra.test"),
        ('"quoted local"@ascendra.test', '"quoted local"@ascendra.test'),
        ("plàyer@ascendra.test", "plàyer@ascendra.test"),
        ("player@bücher.test", "player@xn--bcher-kva.test"),
    ],
)
def test_a_recipient_send_email_takes_is_played_and_delivered(tool, tmp_path, address, envelope):
    answer, _ = tool.json("play", "--seed", 4, "--to", address, "--out", tmp_path)
    assert answer["delivered"] is True and answer["recipients"] == [envelope]
