"""send_email: the report of a finished live session, as it arrives at a real
SMTP submission server on 127.0.0.1 (STARTTLS, AUTH, a throwaway CA), the
form data it reads first, its settings and the forms it refuses."""

import decimal
import json
import os
import pathlib
import re
import sys
import threading
import time
import types
import unicodedata

import pytest
from conftest import write_form
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

ROOT = pathlib.Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

import host_log  # noqa: E402
import Rotavia  # noqa: E402

from ascendra_tools.host.mail_sink import MailSink  # noqa: E402

PLAYER = "player@example.com"
SUPPORT = "support@ascendra.test"

# One session's figures; the expected reports below are written out for them.
SESSION = dict(
    casino="Lucky Spin",
    table="Lightning Table",
    to_addr=PLAYER,
    result="Won",
    currency="$",
    base_unit=0.5,
    initial_balance=100,
    balance=103.5,
    goal=110,
    total_time="00:12:34",
    strategy="Ascendra",
)
ORDER = (
    "casino",
    "table",
    "to_addr",
    "result",
    "currency",
    "base_unit",
    "initial_balance",
    "balance",
    "goal",
    "total_time",
    "strategy",
)


def send(Ascendra, **changes):
    """send_email as live play calls it: eleven positional arguments and from_addr."""
    values = {**SESSION, **changes}
    keywords = {"from_addr": values.pop("from_addr", SUPPORT)}
    if keywords["from_addr"] is OMITTED:
        del keywords["from_addr"]
    return Ascendra.send_email(*(values[name] for name in ORDER), **keywords)


OMITTED = object()

HEAD = "\n" + "".join(
    line + "\n"
    for line in [
        "        <html>",
        "        <head>",
        "            <style>",
        "                .green-box {",
        '                    font-family: "Helvetica Neue", Helvetica, Roboto, Arial, sans-serif;',
        "                    font-size: 30px;",
        "                    font-weight: 30;",
        "                    line-height: 200%;",
        "                    background-color: #54b435;",
        "                    color: white;",
        "                    padding:20px;",
        "                    text-align: 60px;",
        "                    border-bottom: 0;",
        "                    border-radius: 3px 3px 0 0;",
        "                    height: 60px; /* Set the desired height */",
        "                    display: flex;",
        "                }",
        "            </style>",
        "        </head>",
        "        <body>",
        '            <div class="green-box">Your Recent Results</div>',
    ]
)
P = "            <p style=\"font-family: 'Helvetica Neue', Helvetica, Roboto, Arial, sans-serif; font-size: 14px;\">"


def report(paragraphs, ending):
    return HEAD + "\n".join(P + text + "</p>" for text in paragraphs) + ending


BASE_UNIT_AND_TIME = [
    "The base unit used is <strong>$0.5</strong>.",
    "The simulation time was <strong>00:12:34</strong>.",
]
EXPECTED = {
    "Won": (
        "Cheers to Your Victory!",
        report(
            [
                "Congratulations \U0001f389 You reached your goal of hitting <strong>3</strong> times in a row "
                "an even bet "
                "using the <strong>Ascendra</strong> strategy on <strong>Lucky Spin's</strong> "
                "<strong>Lightning Table</strong>.",
                "Your new balance is <strong>$103.5</strong>.",
                *BASE_UNIT_AND_TIME,
            ],
            "\n\n        </body>\n        </html>\n        ",
        ),
    ),
    "Lost": (
        "Better Luck Next Time!",
        report(
            [
                "We regret to inform you that you lost \U0001f622 using the <strong>Ascendra</strong> strategy on "
                "<strong>Lucky Spin's</strong> <strong>Lightning Table</strong>. Good luck next time!",
                "Your balance dropped from <strong>$100</strong> to <strong>$103.5</strong>.",
                *BASE_UNIT_AND_TIME,
            ],
            "    \n        </body>\n        </html>\n        ",
        ),
    ),
    "Table Limit": (
        "Better Luck Next Time!",
        report(
            [
                "We regret to inform you that you lost because you reached the table limits \U0001f622 using the "
                "<strong>Ascendra</strong> strategy on <strong>Lucky Spin's</strong> <strong>Lightning Table</strong>. "
                "Good luck next time!",
                "Your balance dropped from <strong>$100</strong> to <strong>$103.5</strong>.",
                *BASE_UNIT_AND_TIME,
            ],
            "\n        </body>\n        </html>\n        ",
        ),
    ),
    "Tied": (
        "Your Session Ended Even",
        report(
            [
                "Your session ended even using the <strong>Ascendra</strong> strategy on <strong>Lucky Spin's</strong> "
                "<strong>Lightning Table</strong>.",
                "Your balance stayed at <strong>$103.5</strong>.",
                *BASE_UNIT_AND_TIME,
            ],
            "\n        </body>\n        </html>\n        ",
        ),
    ),
}


@pytest.fixture(scope="module")
def server():
    with MailSink() as sink:
        yield sink


@pytest.fixture
def form(appdata):
    """The form-data file, holding the host's form with a stop-wins count of 3."""
    write_form(appdata, stop=3)
    return appdata


@pytest.fixture
def sink(server, form, table, monkeypatch):
    """The running server with nothing recorded yet, the settings pointing at
    it, and the form saved by the host."""
    server.clear()
    for name in ("ASCENDRA_SMTP_PORT", "ASCENDRA_SMTP_CAFILE", "ASCENDRA_SUPPORT_ADDRESS"):
        monkeypatch.delenv(name, raising=False)
    for name, value in server.environment().items():
        monkeypatch.setenv(name, value)
    return server


def delivered_body(sink):
    (received,) = sink.messages
    (part,) = received.message.iter_parts()
    return part.get_content()


def output_lines(capsys):
    captured = capsys.readouterr()
    assert captured.err == ""
    return captured.out.splitlines()


# -- the report -------------------------------------------------------------------


@pytest.mark.parametrize("outcome", EXPECTED)
def test_the_report_of_each_outcome_arrives_whole(Ascendra, sink, capsys, outcome):
    assert send(Ascendra, result=outcome) is None

    subject, body = EXPECTED[outcome]
    (received,) = sink.messages
    message = received.message
    assert message.keys() == ["Content-Type", "MIME-Version", "From", "To", "Subject", "Date", "Message-ID"]
    assert (message["From"], message["To"], message["Subject"]) == (SUPPORT, PLAYER, subject)
    assert (received.mail_from, received.rcpt_tos) == (SUPPORT, (PLAYER,))
    assert message.get_content_type() == "multipart/alternative"
    (part,) = message.iter_parts()
    assert part.get_content_type() == "text/html"
    assert part.get_content_charset() == "utf-8"
    assert part.get_content() == body

    assert output_lines(capsys) == ["Email sent successfully."]
    assert sink.connections[0].quit
    assert Rotavia.table.boxes == [(outcome, "assets/Rotavia_logo.ico")]


@pytest.mark.parametrize(
    "balance, shown",
    [
        (105.5, "$105.5"),
        (100.0, "$100.0"),
        (100, "$100"),
        (1234567, "$1234567"),  # never grouped
        (1e16, "$1e+16"),
        (0.1 + 0.2, "$0.30000000000000004"),
        (decimal.Decimal("2.50"), "$2.50"),
        (-3, "$-3"),
    ],
)
def test_amounts_are_written_as_format_with_an_empty_spec(Ascendra, sink, balance, shown):
    send(Ascendra, balance=balance)
    assert f"Your new balance is <strong>{shown}</strong>." in delivered_body(sink)


@pytest.mark.parametrize("stored", [3, "3", 3.7])
def test_the_stop_wins_count_is_the_int_of_the_stored_value(Ascendra, sink, form, stored):
    write_form(form, stop=stored)
    send(Ascendra)
    assert "hitting <strong>3</strong> times in a row" in delivered_body(sink)


@pytest.mark.parametrize(
    "casino, table_name, shown",
    [
        ("Stake_us", "Live88 Roulette 1", "Razed"),
        ("Stake_us", "Live88 Roulette 2", "Stake_us"),
        ("Stake", "Live88 Roulette 1", "Stake"),
    ],
)
def test_one_casino_table_is_shown_under_its_brand(Ascendra, sink, casino, table_name, shown):
    send(Ascendra, casino=casino, table=table_name, result="Lost")
    assert f"strategy on <strong>{shown}'s</strong> <strong>{table_name}</strong>." in delivered_body(sink)
    assert Rotavia.table.boxes == [("Lost", "assets/Rotavia_logo.ico")]


def test_text_values_are_html_escaped_and_nothing_else_changes(Ascendra, sink):
    send(
        Ascendra,
        casino="Tom & Jerry's <Casino>",
        table='Table "A" > B',
        currency="<€>",
        strategy="A&B",
        total_time="1 < 2",
    )
    body = delivered_body(sink)
    assert "on <strong>Tom &amp; Jerry's &lt;Casino&gt;'s</strong> <strong>Table \"A\" &gt; B</strong>." in body
    assert "using the <strong>A&amp;B</strong> strategy" in body
    assert "Your new balance is <strong>&lt;€&gt;103.5</strong>." in body
    assert "The simulation time was <strong>1 &lt; 2</strong>." in body


def test_goal_changes_nothing(Ascendra, sink, form):
    send(Ascendra, goal=110)
    write_form(form, stop=3)
    send(Ascendra, goal="anything at all")
    first, second = sink.messages
    assert first.message.get_body().get_content() == second.message.get_body().get_content()


# -- the form data read first ------------------------------------------------------


def test_a_first_read_that_finds_data_leaves_the_file_empty(Ascendra, sink, form):
    send(Ascendra)
    assert form.stat().st_size == 0
    assert len(sink.messages) == 1


def test_an_empty_file_is_waited_for_and_the_data_that_ends_the_wait_stays(Ascendra, sink, form):
    form.write_text("")
    waiting = threading.Event()
    seen_before_the_write = []

    def sleep(seconds):
        waiting.set()
        time.sleep(min(seconds, 0.01))

    Ascendra.time = types.SimpleNamespace(sleep=sleep, time=lambda: 0.0)

    def host_saves_the_form():
        waiting.wait(timeout=30)
        seen_before_the_write.append(len(sink.connections))
        temporary = form.with_suffix(".tmp")
        temporary.write_text(json.dumps({"option_menu_ascendra": "Ascendra on Odd", "ascendra_stop_wins": 5}))
        os.replace(temporary, form)  # whole at once, as a careful host writes

    writer = threading.Thread(target=host_saves_the_form)
    writer.start()
    try:
        send(Ascendra)
    finally:
        writer.join()

    assert seen_before_the_write == [0]  # nothing was attempted while waiting
    assert json.loads(form.read_text())["ascendra_stop_wins"] == 5
    assert "hitting <strong>5</strong> times in a row" in delivered_body(sink)


@pytest.mark.parametrize(
    "content, error",
    [
        ('{"option_menu_ascendra": "Ascendra on Red"}', TypeError),  # no stop-wins count
        ('{"ascendra_stop_wins": "three"}', ValueError),
        ("[3]", AttributeError),
        (None, FileNotFoundError),
    ],
)
def test_a_failure_before_delivery_propagates_and_shows_no_box(Ascendra, sink, form, capsys, content, error):
    if content is None:
        form.unlink()
    else:
        form.write_text(content)
    with pytest.raises(error):
        send(Ascendra)
    assert sink.connections == []
    assert Rotavia.table.boxes == []
    assert output_lines(capsys) == []


# -- forms refused before anything happens -----------------------------------------

# What Python's own text and e-mail handling break lines at, taken from
# str.splitlines itself, and every control character (category Cc).
LINE_BOUNDARIES = [c for c in map(chr, range(sys.maxunicode + 1)) if f"a{c}b".splitlines() != [f"a{c}b"]]
CONTROLS = [c for c in map(chr, range(0x100)) if unicodedata.category(c) == "Cc"]
ADDRESS_PLACES = ["to_addr", "from_addr", "ASCENDRA_SUPPORT_ADDRESS"]


def send_with_address(Ascendra, monkeypatch, place, address):
    """send_email with `address` as the recipient, the sender or the support
    address setting (the sender then omitted)."""
    if place == "ASCENDRA_SUPPORT_ADDRESS":
        monkeypatch.setenv(place, address)
        return send(Ascendra, from_addr=OMITTED)
    return send(Ascendra, **{place: address})


def assert_refused_before_anything(
    Ascendra,
    monkeypatch,
    form,
    sink,
    place,
    address,
    error=ValueError,
    match="must not contain line breaks or control characters",
):
    saved = form.read_text()
    with pytest.raises(error, match=match) as raised:
        send_with_address(Ascendra, monkeypatch, place, address)
    assert place in str(raised.value)
    assert form.read_text() == saved
    assert sink.connections == [] and Rotavia.table.boxes == []


def test_the_line_boundaries_are_the_ones_python_knows():
    assert LINE_BOUNDARIES == list("\n\v\f\r\x1c\x1d\x1e\x85\u2028\u2029")
    assert len(CONTROLS) == 65 and set(CONTROLS) > set(LINE_BOUNDARIES) - {"\u2028", "\u2029"}


def refused_characters():
    """(place, character) for every line boundary and a few other controls;
    an environment variable cannot hold NUL."""
    for character in LINE_BOUNDARIES + ["\r\n", "\0", "\t", "\x7f", "\x9f"]:
        for place in ADDRESS_PLACES:
            if not (place == "ASCENDRA_SUPPORT_ADDRESS" and character == "\0"):
                name = f"U+{ord(character):04X}" if len(character) == 1 else "CRLF"
                yield pytest.param(place, character, id=f"{place}-{name}")


@pytest.mark.parametrize("place, character", list(refused_characters()))
def test_an_address_that_could_add_headers_is_refused(Ascendra, sink, form, monkeypatch, place, character):
    assert_refused_before_anything(
        Ascendra, monkeypatch, form, sink, place, f"player@example.com{character}Bcc: victim@example.com"
    )


# Where a character stands in an address: before it, inside its domain, after it.
STANDING = {"first": "{}player@example.com", "inside": "player@exam{}ple.com", "last": "player@example.com{}"}


def control_characters():
    """(place, address) for every control character and the two Unicode
    line separators, at each place and each standing; an environment
    variable cannot hold NUL."""
    for character in CONTROLS + ["\u2028", "\u2029"]:
        for place in ADDRESS_PLACES:
            if place == "ASCENDRA_SUPPORT_ADDRESS" and character == "\0":
                continue
            for standing, address in STANDING.items():
                identity = f"{place}-U+{ord(character):04X}-{standing}"
                yield pytest.param(place, address.format(character), id=identity)


@pytest.mark.parametrize("place, address", list(control_characters()))
def test_every_control_character_is_refused_wherever_it_stands(Ascendra, sink, form, monkeypatch, place, address):
    assert_refused_before_anything(Ascendra, monkeypatch, form, sink, place, address)


def test_the_refusal_names_the_character_and_where_it_stands(Ascendra, sink):
    with pytest.raises(ValueError) as raised:
        send(Ascendra, to_addr="player@example.com\x1cInjected-Line")
    assert str(raised.value) == (
        "send_email() to_addr must not contain line breaks or control characters: '\\x1c' at index 18"
    )


class ShownAs(str):
    """Holds one text as its str data and answers another through str()."""

    def __new__(cls, data, shown):
        text = super().__new__(cls, data)
        text.shown = shown
        return text

    def __str__(self):
        return self.shown


class FoldsItself:
    """Not text, but folded into a header by the e-mail package all the same."""

    def encode(self, linesep="\n", **ignored):
        return f"player@example.com{linesep}Bcc: victim@example.com"


@pytest.mark.parametrize("parameter", ["to_addr", "from_addr"])
def test_a_str_subclass_is_sent_as_the_text_it_holds(Ascendra, sink, parameter):
    address = {"to_addr": PLAYER, "from_addr": SUPPORT}[parameter]
    send(Ascendra, **{parameter: ShownAs(address, f"{address}, victim@example.com")})
    (received,) = sink.messages
    assert (received.message["From"], received.message["To"]) == (SUPPORT, PLAYER)
    assert (received.mail_from, received.rcpt_tos) == (SUPPORT, (PLAYER,))
    assert b"victim" not in received.raw


@pytest.mark.parametrize("parameter", ["to_addr", "from_addr"])
def test_a_str_subclass_is_checked_on_the_text_it_holds(Ascendra, sink, form, monkeypatch, parameter):
    hidden = ShownAs("player@example.com\x1cBcc : victim@example.com", "player@example.com")
    assert_refused_before_anything(Ascendra, monkeypatch, form, sink, parameter, hidden)


@pytest.mark.parametrize("parameter", ["to_addr", "from_addr"])
@pytest.mark.parametrize(
    "address",
    [FoldsItself(), b"player@example.com", 42, ["player@example.com"]],
    ids=["folds-itself", "bytes", "int", "list"],
)
def test_an_address_that_is_not_text_is_refused(Ascendra, sink, form, monkeypatch, parameter, address):
    assert_refused_before_anything(
        Ascendra,
        monkeypatch,
        form,
        sink,
        parameter,
        address,
        error=TypeError,
        match=f"send_email\\(\\) {parameter} must be str, not ",
    )


def test_a_display_name_still_reaches_the_envelope_as_its_address(Ascendra, sink):
    send(Ascendra, to_addr=f"Lucky Player <{PLAYER}>", from_addr=f"Ascendra Support <{SUPPORT}>")
    (received,) = sink.messages
    assert received.message["To"] == f"Lucky Player <{PLAYER}>"
    assert (received.mail_from, received.rcpt_tos) == (SUPPORT, (PLAYER,))


NOT_ONE_MAILBOX = {
    "two, a blank between": "player@example.com, evil@attacker.test",
    "two, no blank": "player@example.com,evil@attacker.test",
    "a group of two": "friends: player@example.com, evil@attacker.test;",
    "a group of one": "friends: player@example.com;",
    "two, a semicolon between": "player@example.com;evil@attacker.test",
    "an address then another in brackets": "player@example.com <evil@attacker.test>",
    "no domain": "player",
    "an empty domain": "player@",
    "no local part": "@example.com",
    "two at signs": "player@example.com@attacker.test",
    "empty brackets": "<>",
    "only blanks": "   ",
    "empty": "",
}


def not_one_mailbox_cases():
    for case, address in NOT_ONE_MAILBOX.items():
        for place in ADDRESS_PLACES:
            if not (address == "" and place != "to_addr"):  # an empty sender means the default one
                yield pytest.param(place, address, id=f"{place}-{case}")


@pytest.mark.parametrize("place, address", list(not_one_mailbox_cases()))
def test_an_address_argument_is_exactly_one_mailbox(Ascendra, sink, form, monkeypatch, place, address):
    assert_refused_before_anything(
        Ascendra, monkeypatch, form, sink, place, address, match="must be one e-mail address"
    )


def test_the_refusal_of_a_long_address_is_cut(Ascendra, sink, form, monkeypatch):
    address = "p" * 1_000_000 + "@example.com, evil@attacker.test"
    with pytest.raises(ValueError) as raised:
        send(Ascendra, to_addr=address)
    message = str(raised.value)
    assert message.startswith("send_email() to_addr must be one e-mail address: 'ppp")
    assert message.endswith("...") and len(message) < 300
    assert sink.connections == []


@pytest.mark.parametrize("address", ["p" * 65 + "@example.com", "player@" + "d" * 250 + ".example"])
def test_an_address_longer_than_smtp_allows_is_refused(Ascendra, sink, form, monkeypatch, address):
    assert_refused_before_anything(
        Ascendra, monkeypatch, form, sink, "to_addr", address, match="must be one e-mail address"
    )


# Refused and taken, for the private check that the tool makes before a session.
CHECKED_ADDRESSES = [
    *NOT_ONE_MAILBOX.values(),
    "player@example.com\x1cBcc: victim@example.com",
    ".player@example.com",
    "player@example..com",
    "player@example.com.",
    "p" * 65 + "@example.com",
    "player@" + "d" * 250 + ".example",
    "player@b\u00fccher" + "x" * 70 + ".example",  # a label too long for IDNA
    PLAYER,
    "p" * 64 + "@example.com",
    f"Lucky Player <{PLAYER}>",
    '"quoted local"@example.com',
    "player@bücher.example",
]


@pytest.mark.parametrize("address", CHECKED_ADDRESSES)
def test_the_private_address_check_gives_send_emails_own_answer(Ascendra, sink, address):
    label = "send_email() to_addr"
    try:
        envelope = Ascendra._check_address(address, label)
    except ValueError as error:
        with pytest.raises(ValueError) as raised:
            send(Ascendra, to_addr=address)
        assert str(raised.value) == str(error)
        assert sink.connections == []
    else:
        send(Ascendra, to_addr=address)
        assert sink.messages[0].rcpt_tos == (envelope,)


@pytest.mark.parametrize(
    "address, why",
    [
        ("p" * 65 + "@example.com", "its local part is longer than 64 characters"),
        ("player@" + "d" * 250 + ".example", "its domain is longer than 255 characters"),
        ("player@b\u00fccher" + "x" * 70 + ".example", "its domain cannot be written in ASCII (IDNA)"),
    ],
)
def test_a_mailbox_refused_for_its_length_says_why(Ascendra, address, why):
    with pytest.raises(ValueError) as raised:
        Ascendra._check_address(address, "--to")
    assert str(raised.value).startswith("--to must be one e-mail address: ") and str(raised.value).endswith(f" ({why})")


def test_the_private_address_check_takes_text_and_a_label(Ascendra):
    with pytest.raises(TypeError, match="^--to must be str, not bytes$"):
        Ascendra._check_address(b"player@example.com", "--to")
    with pytest.raises(TypeError, match="label must be str, not int"):
        Ascendra._check_address(PLAYER, 2)
    with pytest.raises(TypeError, match="takes exactly 2 positional arguments"):
        Ascendra._check_address(PLAYER)


@pytest.mark.parametrize(
    "to_addr, rcpt, header",
    [
        ("Player <player@example.com> (a comment)", PLAYER, "Player <player@example.com>"),
        ('"Doe, Jane" <player@example.com>', PLAYER, '"Doe, Jane" <player@example.com>'),
        ('"quoted local"@example.com', '"quoted local"@example.com', '"quoted local"@example.com'),
    ],
)
def test_one_mailbox_in_any_of_its_forms_is_sent_to_that_mailbox_only(Ascendra, sink, to_addr, rcpt, header):
    send(Ascendra, to_addr=to_addr)
    (received,) = sink.messages
    assert received.rcpt_tos == (rcpt,)
    assert received.message["To"] == header


@pytest.mark.parametrize("outcome", ["won", "Win", "Table limit", "Won ", "", None, 1])
def test_an_unknown_outcome_word_is_refused(Ascendra, sink, form, outcome):
    saved = form.read_text()
    with pytest.raises(ValueError, match="'Won', 'Lost', 'Table Limit' or 'Tied'"):
        send(Ascendra, result=outcome)
    assert form.read_text() == saved
    assert sink.connections == [] and Rotavia.table.boxes == []


# -- settings ------------------------------------------------------------------------


@pytest.mark.parametrize("setting", ["ASCENDRA_SMTP_SERVER", "ASCENDRA_SMTP_USERNAME", "ASCENDRA_SMTP_PASSWORD"])
@pytest.mark.parametrize("unset", [True, False], ids=["unset", "empty"])
def test_a_missing_setting_is_a_delivery_failure_that_names_it(Ascendra, sink, monkeypatch, capsys, setting, unset):
    if unset:
        monkeypatch.delenv(setting)
    else:
        monkeypatch.setenv(setting, "")
    assert send(Ascendra) is None
    assert output_lines(capsys) == [f"Failed to send email: {setting} is not set"]
    assert sink.connections == []
    assert Rotavia.table.boxes == [("Won", "assets/Rotavia_logo.ico")]


class RecordingSMTP:
    """Stands in for smtplib.SMTP where the tests need what it was called with."""

    calls = []

    def __init__(self, host, port, *, timeout):
        RecordingSMTP.calls.append((host, port, timeout))
        raise ConnectionRefusedError(111, "Connection refused")


@pytest.mark.parametrize("port_setting, port", [(None, 587), ("2525", 2525)])
def test_the_port_defaults_to_587(Ascendra, sink, monkeypatch, port_setting, port):
    if port_setting is None:
        monkeypatch.delenv("ASCENDRA_SMTP_PORT")
    else:
        monkeypatch.setenv("ASCENDRA_SMTP_PORT", port_setting)
    RecordingSMTP.calls = []
    Ascendra.smtplib = types.SimpleNamespace(SMTP=RecordingSMTP)
    send(Ascendra)
    assert RecordingSMTP.calls == [("127.0.0.1", port, 30)]


@pytest.mark.parametrize("port_setting", ["smtp", "0", "70000"])
def test_a_port_that_is_no_port_is_a_delivery_failure(Ascendra, sink, monkeypatch, capsys, port_setting):
    monkeypatch.setenv("ASCENDRA_SMTP_PORT", port_setting)
    send(Ascendra)
    (line,) = output_lines(capsys)
    assert line.startswith("Failed to send email: ASCENDRA_SMTP_PORT is not a port number")
    assert sink.connections == []
    assert Rotavia.table.boxes == [("Won", "assets/Rotavia_logo.ico")]


@pytest.mark.parametrize("from_addr", [OMITTED, None, ""])
def test_without_a_sender_the_support_address_is_used(Ascendra, sink, monkeypatch, from_addr):
    monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", "help@ascendra.test")
    send(Ascendra, from_addr=from_addr)
    (received,) = sink.messages
    assert received.message["From"] == received.mail_from == "help@ascendra.test"


@pytest.mark.parametrize(
    "support_address, reason",
    [
        (None, "no sender address: from_addr was not given and ASCENDRA_SUPPORT_ADDRESS is not set"),
        ("", "no sender address: from_addr was not given and ASCENDRA_SUPPORT_ADDRESS is not set"),
    ],
)
def test_without_any_sender_the_report_is_not_sent(Ascendra, sink, monkeypatch, capsys, support_address, reason):
    if support_address is None:
        monkeypatch.delenv("ASCENDRA_SUPPORT_ADDRESS")  # the server's settings name one
    else:
        monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", support_address)
    send(Ascendra, from_addr=OMITTED)
    assert output_lines(capsys) == [f"Failed to send email: {reason}"]
    assert sink.connections == []
    assert Rotavia.table.boxes == [("Won", "assets/Rotavia_logo.ico")]


def test_without_a_sender_every_other_missing_setting_is_named_too(Ascendra, sink, monkeypatch, capsys):
    for name in ("ASCENDRA_SUPPORT_ADDRESS", "ASCENDRA_SMTP_SERVER", "ASCENDRA_SMTP_PASSWORD"):
        monkeypatch.delenv(name)
    send(Ascendra, from_addr=OMITTED)
    assert output_lines(capsys) == [
        "Failed to send email: no sender address: from_addr was not given and ASCENDRA_SUPPORT_ADDRESS is not set; "
        "ASCENDRA_SMTP_SERVER and ASCENDRA_SMTP_PASSWORD are not set either"
    ]
    assert Rotavia.table.boxes == [("Won", "assets/Rotavia_logo.ico")]


def test_every_missing_smtp_setting_is_named_in_one_line(Ascendra, sink, monkeypatch, capsys):
    for name in ("ASCENDRA_SMTP_SERVER", "ASCENDRA_SMTP_USERNAME", "ASCENDRA_SMTP_PASSWORD"):
        monkeypatch.delenv(name)
    send(Ascendra)
    assert output_lines(capsys) == [
        "Failed to send email: ASCENDRA_SMTP_SERVER, ASCENDRA_SMTP_USERNAME and ASCENDRA_SMTP_PASSWORD are not set"
    ]


def test_the_module_globals_are_read_at_the_call(Ascendra, sink):
    from email.mime.text import MIMEText

    texts = []

    def recording_mime_text(*args, **keywords):
        texts.append(args)
        return MIMEText(*args, **keywords)

    printed = []
    Ascendra.MIMEText = recording_mime_text
    Ascendra.print = printed.append
    send(Ascendra, result="Lost")
    assert [args[1:] for args in texts] == [("html", "utf-8")]
    assert texts[0][0] == EXPECTED["Lost"][1]
    assert printed == ["Email sent successfully."]


# -- references --------------------------------------------------------------------


def mortal_session(**changes):
    """The session's arguments, each built now (see leak_check)."""
    values = {**SESSION, "currency": "US$", "initial_balance": 1000, "goal": 1100, **changes}
    return list(fresh(*(values[name] for name in ORDER)))


def test_repeated_reports_leak_nothing(Ascendra, sink, form):
    Ascendra.print = lambda line: None
    arguments = mortal_session()
    sender = fresh(SUPPORT)

    def one_report():
        # Every message has a new MIME boundary, and the e-mail package
        # compiles a pattern for each: the regex cache would grow, not us.
        re.purge()
        write_form(form, stop=3)
        sink.clear()
        host_log.clear()
        Rotavia.table.boxes.clear()
        Ascendra.send_email(*arguments, from_addr=sender)
        assert sink.wait_until_idle()  # the server's side of the connection is gone too

    assert_no_leaks(one_report, *arguments, sender, repeat=100)


def test_refused_calls_leak_nothing(Ascendra, sink, form):
    bad_address = fresh("player@example.com\r\nBcc: victim@example.com")
    arguments = mortal_session()
    assert_raises_without_leaks(
        lambda: Ascendra.send_email(*arguments, from_addr=bad_address), ValueError, bad_address, *arguments
    )
    hidden = ShownAs("player@example.com\x1cBcc: victim@example.com", PLAYER)
    assert_raises_without_leaks(
        lambda: Ascendra.send_email(*arguments, from_addr=hidden), ValueError, hidden, *arguments
    )
    label, good, long_local = fresh("--to", "Lucky Player <player@example.com>", "p" * 65 + "@example.com")
    assert_no_leaks(lambda: Ascendra._check_address(good, label), good, label, new_result=True)
    assert_raises_without_leaks(lambda: Ascendra._check_address(long_local, label), ValueError, long_local, label)
    unknown = fresh("Draw")
    arguments[ORDER.index("result")] = unknown
    assert_raises_without_leaks(lambda: Ascendra.send_email(*arguments), ValueError, unknown, *arguments)
