"""`ascendra app`, its server as a client sees it: the answer for a page's
settings is the JSON answer of `ascendra report --json` for the same
settings, and the page to save is the page `ascendra report` writes; each
bad setting is refused with the command line's own message; every request
needs the run's token and the server's own Host, no answer carries a CORS
header, a body over 64 KiB is refused; a page's newer request cancels its
older computation, which changes nothing for the next; nothing is written
to disk; Ctrl-C (and SIGTERM) stops the server within a second with its
exit code and no traceback. The page in a browser: test_app_page.py."""

import json
import re
import signal
import subprocess
import sys
import threading
import time

import pytest
from app_server import Server
from cli_run import console_script, tool_env
from system_oracle import NAMES as SYSTEM_NAMES

# Settings whose module estimate takes most of a minute: time enough to cancel it, or to stop the server in it.
SLOW = {"stop": "12", "initial_balance": "100000", "max_loss": "100000"}
SEEDED = {"seed": "3", "bankroll": "300"}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server for the module, in an empty folder that is also its temporary folder."""
    started = Server(tmp_path_factory.mktemp("app"))
    yield started
    code, errors = started.stop()
    assert (code, errors) == (130, "ascendra: interrupted\n")


def answered(server, path, settings, page="test") -> dict:
    made = server.post(path, page, settings=settings)
    assert made.status == 200, made.body
    return made.json()


def report_json(tool, tmp_path, *argv) -> dict:
    answer, _ = tool.json("report", "--out", tmp_path / "report", *argv)
    return answer


# -- the same answers as the command line --------------------------------------------------------


def test_every_figure_asked_for_is_report_json_for_the_same_settings(server, tool, tmp_path):
    full = answered(server, "/api/full", SEEDED)
    expected = report_json(tool, tmp_path, "--seed", "3", "--bankroll", "300")
    assert full["status"] == "ok" and full["kind"] == "full"
    assert full["answer"] == {**expected, "page": None}
    # Without the module's estimate and the checks, every other figure is the same.
    quick = answered(server, "/api/figures", SEEDED)["answer"]
    assert quick["compare"] == expected["compare"] and quick["sweep"] == expected["sweep"]
    assert quick["odds"]["exact"] == expected["odds"]["exact"]
    assert (quick["odds"]["percentage"], quick["odds"]["interval"]) == (None, None)
    assert quick["season"] == {**expected["season"], "check": None}


@pytest.mark.parametrize(
    "settings, field, argv",
    [
        ({"base_unit": "abc"}, "base_unit", ["odds", "--base-unit", "abc"]),
        ({"stop": "0"}, "stop", ["odds", "--stop", "0"]),
        ({"seed": "1.5"}, "seed", ["odds", "--seed", "1.5"]),  # argparse's own words for an int
        ({"initial_balance": "1e20"}, "initial_balance", ["odds", "--initial-balance", "1e20"]),
        ({"goal": "-0.001"}, "goal", ["odds", "--goal=-0.001"]),
        ({"live": True, "max_stake": "0"}, "max_stake", ["odds", "--live", "--max-stake", "0"]),
        ({"live": True, "wheel": "triple"}, "wheel", ["odds", "--live", "--wheel", "triple"]),
        ({"spin_seconds": "61"}, "spin_seconds", ["season", "--spin-seconds", "61"]),
        # Checks across settings: the message beside the setting it names first.
        ({"bankroll": "10"}, "bankroll", ["season", "--bankroll", "10"]),
        ({"hours": "2"}, "hours", ["season", "--hours", "2"]),
        ({"max_loss": "-1"}, "max_loss", ["odds", "--max-loss", "-1"]),
        (
            {"initial_balance": "70368744177000", "goal": "1000"},
            "goal",
            ["odds", "--initial-balance=70368744177000", "--goal=1000"],
        ),
    ],
)
def test_a_bad_setting_is_refused_with_the_command_lines_message_beside_it(server, tool, settings, field, argv):
    done = tool(*argv)
    assert done.returncode == 2
    said = re.sub(r"^argument --[\w-]+: ", "", done.stderr.strip().removeprefix("ascendra: error: "))
    for path in ("/api/figures", "/api/full", "/api/save"):
        assert answered(server, path, settings) == {"status": "invalid", "errors": {field: said}}


def test_the_table_rules_count_only_with_live_table_rules_on(server):
    # A table limit of 0 is no table's; without live-table rules it is not asked about.
    assert answered(server, "/api/figures", {"max_stake": "0", "wheel": "triple"})["status"] == "ok"
    live = answered(server, "/api/figures", {"live": True, "max_stake": "20"})["answer"]
    assert live["odds"]["live"]["max_stake"] == 20 and live["compare"]["live"] is True
    assert live["sweep"]["rules"] == "live" and live["sweep"]["max_stake"] == 20


@pytest.mark.parametrize("settings", [[], {"base_unit": 5}, {"live": "yes"}, {"systems": ["no-such-system"]}])
def test_settings_of_the_wrong_kind_are_refused(server, settings):
    made = answered(server, "/api/figures", settings)
    assert made["status"] == "invalid" and len(made["errors"]) == 1


def test_the_systems_field_asks_compare_for_its_lines(server):
    lines = answered(server, "/api/figures", {})["answer"]["compare"]["strategies"]
    assert [line["name"] for line in lines] == list(SYSTEM_NAMES)
    chosen = {"systems": ["bold", "ascendra", "labouchere"]}
    lines = answered(server, "/api/figures", chosen)["answer"]["compare"]["strategies"]
    assert [line["name"] for line in lines] == ["ascendra", "bold", "labouchere"]
    # A system that places no bet, when chosen, is the systems field's error; in the full list, its line says so.
    made = answered(server, "/api/figures", {"max_loss": "20", "systems": ["labouchere", "flat"]})
    assert made["status"] == "invalid" and "labouchere" in made["errors"]["systems"]
    made = answered(server, "/api/figures", {"systems": []})
    assert made["status"] == "invalid" and "give system names" in made["errors"]["systems"]
    lines = answered(server, "/api/figures", {"max_loss": "20"})["answer"]["compare"]["strategies"]
    assert "no bet is placed" in lines[SYSTEM_NAMES.index("labouchere")]["not_computed"]


def test_the_saved_page_is_the_page_report_writes(server, tool, tmp_path):
    made = server.post("/api/save", settings=SEEDED)
    assert made.status == 200
    assert made.headers["content-type"] == ["text/html; charset=utf-8"]
    assert made.headers["content-disposition"] == ['attachment; filename="report.html"']
    answer = report_json(tool, tmp_path, "--seed", "3", "--bankroll", "300")
    with open(answer["page"], encoding="utf-8") as written:
        assert made.body.decode() == written.read()


# -- safe as a local server must be --------------------------------------------------------------

FORBIDDEN = [
    ("GET", "/", {"cookie": False}),
    ("GET", "/static/app.js", {"cookie": False}),
    ("POST", "/api/figures", {"cookie": False}),
    ("GET", "/?token=not-the-token", {"cookie": False}),
    ("GET", "/", {"cookie": False, "headers": {"Cookie": "ascendra-token-PORT=not-the-token"}}),
    ("GET", "/", {"cookie": False, "headers": {"Cookie": "ascendra-token-1=TOKEN"}}),  # another port's
    # The token does not help a page of another name (DNS rebinding), nor another site's script.
    ("GET", "/", {"host": "evil.example:PORT"}),
    ("GET", "/", {"host": "evil.example"}),
    ("GET", "/", {"host": "127.0.0.1"}),
    ("GET", "/", {"host": "127.0.0.1:1"}),
    ("GET", "/", {"host": "localhost.evil.example:PORT"}),
    ("POST", "/api/figures", {"headers": {"Origin": "http://evil.example"}}),
    ("POST", "/api/figures", {"headers": {"Origin": "null"}}),
    ("POST", "/api/figures", {"headers": {"Sec-Fetch-Site": "cross-site"}}),
]


@pytest.mark.parametrize("method, path, how", FORBIDDEN)
def test_without_the_token_or_from_another_host_every_request_is_forbidden(server, method, path, how):
    how = json.loads(json.dumps(how).replace("PORT", str(server.port)).replace("TOKEN", server.token))
    body = {"page": "test", "settings": {}} if method == "POST" else None
    made = server.request(method, path, body, **how)
    assert made.status == 403
    assert b"<form" not in made.body and server.token.encode() not in made.body


@pytest.mark.parametrize("host", ["127.0.0.1:PORT", "localhost:PORT"])
def test_the_servers_own_two_names_with_the_token_get_the_page(server, host):
    made = server.request("GET", "/", host=host.replace("PORT", str(server.port)))
    assert made.status == 200 and b'<form id="form"' in made.body


def test_the_printed_address_sets_a_strict_http_only_cookie_and_leaves_the_address_bar(server):
    made = server.request("GET", f"/?token={server.token}", cookie=False)
    assert made.status == 303 and made.headers["location"] == ["/"]
    [cookie] = made.headers["set-cookie"]
    assert cookie.split("; ") == [server.cookie, "Path=/", "HttpOnly", "SameSite=Strict"]


def test_no_answer_carries_a_cors_header_and_every_one_its_content_policy(server):
    origin = {"Origin": f"http://{server.host}"}
    answers = [
        server.request("GET", "/"),
        server.request("GET", "/static/app.css"),
        server.request("GET", "/no-such-page"),
        server.request("GET", "/", cookie=False),
        server.request("POST", "/api/figures", {"page": "test", "settings": {}}, headers=origin),
        server.request("OPTIONS", "/api/figures", headers={**origin, "Access-Control-Request-Method": "POST"} | origin),
        server.request(
            "OPTIONS",
            "/api/figures",
            cookie=False,
            headers={"Origin": "http://evil.example", "Access-Control-Request-Method": "POST"},
        ),
    ]
    assert [made.status for made in answers] == [200, 200, 404, 403, 200, 405, 403]
    for made in answers:
        assert not [name for name in made.headers if name.startswith("access-control-")], made.headers
        [policy] = made.headers["content-security-policy"]
        directives = dict(part.strip().split(" ", 1) for part in policy.split(";"))
        assert directives["default-src"] == "'none'" and directives["script-src"] == "'self'"
        assert "http" not in policy and "*" not in policy
        assert made.headers["x-content-type-options"] == ["nosniff"]


@pytest.mark.parametrize(
    "size, how, status",
    [
        (64 * 1024, {}, 200),  # at the limit: still a request
        (64 * 1024 + 1, {}, 413),
        (64 * 1024 + 1, {"chunked": True}, 413),  # no length to go by: cut off as it arrives
        (10, {"headers": {"Content-Length": str(10 << 20)}}, 413),  # refused by its length, before any of it
    ],
)
def test_a_body_over_64_kib_is_refused(server, size, how, status):
    start = json.dumps({"page": "test", "settings": {}, "padding": ""}).encode()
    body = start[:-2] + b" " * max(0, size - len(start)) + start[-2:]
    if "headers" in how:
        body = b"0123456789"
        # The declared length is not sent: the server answers before the body it waits for.
        made = server.request(
            "POST", "/api/figures", body, headers={"Content-Type": "application/json", **how["headers"]}
        )
    else:
        assert len(body) == size
        made = server.request("POST", "/api/figures", body, headers={"Content-Type": "application/json"}, **how)
    assert made.status == status, made.body


@pytest.mark.parametrize(
    "body, kind",
    [(b'{"page": "test"', "application/json"), (b'{"settings": {}}', "application/json"), (b"page=test", "text/plain")],
)
def test_a_request_the_page_does_not_make_is_refused(server, body, kind):
    made = server.request("POST", "/api/figures", body, headers={"Content-Type": kind})
    assert made.status == 400 and made.json()["status"] == "bad"


# -- one computation per page, a newer change cancelling the older --------------------------------


def _in_background(server, path, settings, page):
    answers = {}

    def ask():
        started = time.monotonic()
        answers["answer"] = answered(server, path, settings, page)
        answers["seconds"] = time.monotonic() - started

    thread = threading.Thread(target=ask)
    thread.start()
    return thread, answers


def _running(server, page, kind, timeout=60):
    """Waits until the page's computation of `kind` reports progress; its text."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        progress = answered(server, "/api/progress", None, page)
        if progress["kind"] == kind and progress["running"] and progress["text"]:
            return progress["text"]
        time.sleep(0.05)
    pytest.fail(f"no {kind} computation running")


def test_a_newer_change_cancels_the_older_computation_which_leaves_nothing_changed(server, tool, tmp_path):
    thread, slow = _in_background(server, "/api/full", SLOW, "cancelled")
    assert _running(server, "cancelled", "full").startswith("simulating: ")  # inside the module's estimate
    asked = time.monotonic()
    newer = answered(server, "/api/figures", {"stop": "4"}, "cancelled")
    thread.join(timeout=30)
    assert slow["answer"] == {"status": "cancelled"}
    assert newer["status"] == "ok" and newer["answer"]["odds"]["stop"] == 4
    assert time.monotonic() - asked < 2  # it stopped within the second of the newer request
    # The module, the simulated host and the kept parts are as they were: the figures are the command line's.
    assert answered(server, "/api/full", SEEDED)["answer"] == {
        **report_json(tool, tmp_path, "--seed", "3", "--bankroll", "300"),
        "page": None,
    }


def test_the_cancel_button_stops_the_estimate_and_another_pages_change_waits_its_turn(server):
    thread, slow = _in_background(server, "/api/full", SLOW, "first")
    _running(server, "first", "full")
    waiting, other = _in_background(server, "/api/figures", {}, "second")
    waiting.join(timeout=1)
    assert waiting.is_alive()  # behind the first page's computation, which it does not cancel
    assert answered(server, "/api/progress", None, "first")["running"]
    assert answered(server, "/api/cancel", None, "first") == {"status": "ok"}
    thread.join(timeout=30)
    waiting.join(timeout=30)
    assert slow["answer"] == {"status": "cancelled"} and other["answer"]["status"] == "ok"


def test_the_pictures_are_drawn_for_the_latest_answer_only(server):
    older = answered(server, "/api/figures", {"stop": "5"}, "pictures")
    newer = answered(server, "/api/figures", {"stop": "6"}, "pictures")
    made = server.post("/api/pictures", "pictures", job=older["job"]).json()
    assert made == {"status": "cancelled"}
    made = server.post("/api/pictures", "pictures", job=newer["job"]).json()
    assert made["status"] == "ok" and sorted(made["pictures"]) == sorted(newer["pending"])
    assert all('<svg class="chart wide"' in made["pictures"][name] for name in newer["pending"])


def test_nothing_is_written_to_disk(server):
    # Every request of the tests above has run in this folder, the server's working and temporary one.
    assert sorted(path.name for path in server.folder.iterdir()) == []


# -- start and stop ------------------------------------------------------------------------------


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT and SIGTERM")
@pytest.mark.parametrize("busy", [False, True])
@pytest.mark.parametrize(
    "signum, code, said", [(signal.SIGINT, 130, "interrupted"), (signal.SIGTERM, 143, "terminated")]
)
def test_ctrl_c_stops_the_server_within_a_second(tmp_path, busy, signum, code, said):
    started = Server(tmp_path)
    if busy:  # inside the module's estimate, a request waiting for it
        thread, slow = _in_background(started, "/api/full", SLOW, "busy")
        _running(started, "busy", "full")
    sent = time.monotonic()
    exit_code, errors = started.stop(signum)
    took = time.monotonic() - sent
    assert (exit_code, errors) == (code, f"ascendra: {said}\n")
    assert took < 1, took
    if busy:
        thread.join(timeout=5)
        assert slow["answer"] == {"status": "cancelled"}
    assert list(tmp_path.iterdir()) == []  # its private folders gone with it


def test_without_the_app_extra_it_says_which_extra_to_install(tmp_path):
    script = "import sys; sys.modules['starlette'] = None\nfrom ascendra_tools.cli import main\nsys.exit(main(['app']))"
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, env=tool_env(), timeout=60
    )
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.startswith("ascendra: error: the app command needs the app extra: pip install 'ascendra[app]'")
    assert done.stderr.count("\n") == 1


@pytest.mark.parametrize(
    "argv, says",
    [
        (["--port", "65536"], "argument --port: a port is at most 65535: '65536'"),
        (["--port", "-1"], "must be at least 0"),
    ],
)
def test_a_port_that_is_none_is_refused(tool, argv, says):
    done = tool("app", "--no-browser", *argv)
    assert done.returncode == 2 and says in done.stderr


def test_a_port_in_use_is_said_so(tmp_path):
    first = Server(tmp_path)
    try:
        done = subprocess.run(
            [console_script(), "app", "--no-browser", "--port", str(first.port)],
            capture_output=True,
            text=True,
            env=tool_env(),
            timeout=60,
        )
    finally:
        first.stop()
    assert done.returncode == 1
    assert done.stderr.startswith(f"ascendra: cannot listen on 127.0.0.1:{first.port}: ")
