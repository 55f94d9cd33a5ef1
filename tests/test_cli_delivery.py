"""`ascendra play` against the user's own mail server: a failed delivery is
reported as failed (exit code 3), with a readable reason, and the report is
kept; the README's settings recipe delivers; a server that never answers
ends in a time-out."""

import json
import pathlib
import socket
import threading

import pytest
from cli_run import run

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
