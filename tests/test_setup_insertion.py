"""The three insertion functions of the installer: where the fragment lands,
which line is the anchor, the printed reports, and line ends."""

import locale
import os

import pytest
from leak_check import assert_no_leaks, fresh

FUNCTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]


def platform(text):
    """The text as a text-mode write leaves it on disk."""
    return text.replace("\n", os.linesep)


def on_disk(path):
    return path.read_bytes().decode()


@pytest.fixture
def host_file(tmp_path):
    def make(content, name="page.html"):
        path = tmp_path / name
        path.write_bytes(content.encode())
        return path

    return make


@pytest.mark.parametrize(
    "function, content, code, target, expected",
    [
        # the anchor line gives its line end to the fragment, which supplies its own
        ("add_code_after_line", "a\nb\nc\n", "\nF\n", "b", "a\nb\nF\nc\n"),
        ("add_code_after_line", "a\nb", "\nF", "b", "a\nb\nF"),  # last line without a line end loses nothing
        ("add_code_after_line", "a\nb", "F", "b", "a\nbF"),
        # the copied lines stand twice: before the fragment and in their own place
        ("add_code_after_two_lines", "A\nL1\nL2\n", "F\n", "A", "A\nL1\nF\nL1\nL2\n"),
        ("add_code_after_two_lines", "x\nA\n", "F\n", "A", "x\nA\nF\n"),  # anchor on the last line: nothing copied
        ("add_code_after_two_lines", "x\nA", "F\n", "A", "x\nAF\n"),
        ("add_code_after_three_lines", "A\nL1\nL2\nL3\nL4\n", "F\n", "A", "A\nL1\nL2\nL3\nF\nL1\nL2\nL3\nL4\n"),
        ("add_code_after_three_lines", "A\nL1\nL2\nL3", "F\n", "A", "A\nL1\nL2\nL3F\nL1\nL2\nL3"),
        ("add_code_after_three_lines", "x\nA\n", "F\n", "A", "x\nA\nF\n"),
    ],
)
def test_fragment_placement_around_the_anchor(
    Ascendra_Setup, host_file, capsys, function, content, code, target, expected
):
    path = host_file(content)
    assert getattr(Ascendra_Setup, function)(str(path), code, target) is None
    assert on_disk(path) == platform(expected)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "content, target, expected",
    [
        ("key 1\nkey 2\nkey 3\n", "key", "key 1\nF\nkey 2\nkey 3\n"),  # first match only
        ("one\ntwo\n", "", "one\nF\ntwo\n"),  # empty anchor: the first line
        ("\tx\n  x\n   x\n", "   x", "\tx\n  x\n   x\nF\n"),  # leading blanks must all be there
        ("<o>V</o>\n<o>V</o> \n", "<o>V</o> ", "<o>V</o>\n<o>V</o> \nF\n"),  # trailing blank too
        ("Velkaris\nvelkaris\n", "velkaris", "Velkaris\nvelkaris\nF\n"),  # case-sensitive
        ("b\nb\n", "b\n", "b\nF\nb\n"),  # the line end is part of the line
        ("xx b\nb\n", " b", "xx b\nF\nb\n"),  # a substring anywhere in the line
    ],
)
def test_anchor_line_is_the_first_line_holding_the_target(Ascendra_Setup, host_file, content, target, expected):
    path = host_file(content)
    Ascendra_Setup.add_code_after_line(str(path), "\nF\n", target)
    assert on_disk(path) == platform(expected)


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize(
    "content, target",
    [
        ("", "anything"),
        ("a\nb\n", "c"),
        ("\tindented\n", "    indented"),
        ("last", "last\n"),
    ],
)
def test_target_not_found_is_reported_and_the_file_left_alone(
    Ascendra_Setup, host_file, capsys, function, content, target
):
    path = host_file(content)
    before = os.stat(path)
    getattr(Ascendra_Setup, function)(str(path), "F\n", target)
    assert capsys.readouterr().out == f"Target line '{target}' not found in file. Code not added.\n"
    assert on_disk(path) == content
    assert os.stat(path).st_mtime_ns == before.st_mtime_ns


def decoding_error(raw):
    try:
        raw.decode(locale.getencoding())
    except UnicodeDecodeError as error:
        return str(error)
    raise AssertionError("decodes")


@pytest.mark.parametrize(
    "function, content, code, target, expected",
    [
        ("add_code_after_line", None, "F\n", "a", lambda path: f"[Errno 2] No such file or directory: '{path}'"),
        ("add_code_after_two_lines", b"caf\xe9 a\n", "F\n", "a", lambda path: decoding_error(b"caf\xe9 a\n")),
        (
            "add_code_after_two_lines",
            b"a\n",
            "F\n",
            5,
            lambda path: "'in <string>' requires string as left operand, not int",
        ),
        # fewer lines after the anchor than the three to repeat
        ("add_code_after_three_lines", b"A\nL1\n", "F\n", "A", lambda path: "list index out of range"),
        ("add_code_after_three_lines", b"A\nL1\nL2\n", "F\n", "A", lambda path: "list index out of range"),
        ("add_code_after_line", b"a\nb\n", 42, "a", lambda path: "write() argument must be str, not int"),
        (
            "add_code_after_two_lines",
            b"a\nb\n",
            "bad \ud800\n",
            "a",
            lambda path: "'utf-8' codec can't encode character '\\ud800' in position 4: surrogates not allowed",
        ),
    ],
)
def test_ordinary_errors_are_reported_and_the_file_left_alone(
    Ascendra_Setup, tmp_path, capsys, function, content, code, target, expected
):
    path = tmp_path / "page.html"
    if content is not None:
        path.write_bytes(content)
    assert getattr(Ascendra_Setup, function)(str(path), code, target) is None
    assert capsys.readouterr().out == f"An error occurred: {expected(path)}\n"
    # nothing created, nothing left behind, the original as it was
    assert sorted(p.name for p in tmp_path.iterdir()) == ([] if content is None else ["page.html"])
    if content is not None:
        assert path.read_bytes() == content


@pytest.mark.parametrize(
    "raw, expected",
    [
        ("a\r\nb\r\nc\r\n", "a\nb\nF\nc\n"),
        ("a\rb\rc\r", "a\nb\nF\nc\n"),
        ("a\r\nb\rc\n", "a\nb\nF\nc\n"),
    ],
)
def test_any_line_ends_come_back_as_the_platform_s(Ascendra_Setup, host_file, raw, expected):
    path = host_file(raw)
    Ascendra_Setup.add_code_after_line(str(path), "\nF\n", "b")
    assert on_disk(path) == platform(expected)


def test_arguments_by_keyword_and_a_second_call_inserting_again(Ascendra_Setup, host_file):
    path = host_file("A\nL1\nL2\nL3\n")
    for _ in range(2):
        Ascendra_Setup.add_code_after_three_lines(target_line="A", code_to_add="F\n", file_path=path)
    assert on_disk(path) == platform("A\nL1\nL2\nL3\nF\nL1\nL2\nL3\nF\nL1\nL2\nL3\n")


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("f", "c"), {}, "{}() takes exactly 3 positional arguments (2 given)"),
        (("f", "c", "t", "x"), {}, "{}() takes exactly 3 positional arguments (4 given)"),
        (("f", "c", "t"), {"target": "t"}, "{}() got an unexpected keyword argument 'target'"),
        (("f", "c", "t"), {"file_path": "f"}, "{}() got multiple values for keyword argument 'file_path'"),
    ],
)
def test_calls_that_do_not_fit_raise_type_error(Ascendra_Setup, function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(Ascendra_Setup, function)(*args, **kwargs)
    assert str(raised.value) == message.format(function)


def test_open_and_print_are_the_globals_of_the_moment(Ascendra_Setup, host_file, monkeypatch):
    """An interruption is no ordinary error: it reaches the caller, and the
    report goes through whatever `print` names when the call is made."""
    path = host_file("a\n")
    shown = []
    monkeypatch.setattr(Ascendra_Setup, "print", shown.append, raising=False)
    Ascendra_Setup.add_code_after_line(str(path), "F", "zzz")
    assert shown == ["Target line 'zzz' not found in file. Code not added."]

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(Ascendra_Setup, "open", interrupted, raising=False)
    with pytest.raises(KeyboardInterrupt):
        Ascendra_Setup.add_code_after_line(str(path), "F", "a")
    assert on_disk(path) == "a\n"


@pytest.mark.parametrize("function", FUNCTIONS)
def test_no_leaks(Ascendra_Setup, host_file, capsys, function):
    path = host_file("")
    insert = getattr(Ascendra_Setup, function)
    # built at run time, see leak_check
    file_path, code, target = str(path), fresh("F\n"), fresh("AB")
    content = "AB\nL1\nL2\nL3\n"

    def edit():
        path.write_text(content)
        insert(file_path, code, target)

    nowhere = fresh("nowhere")

    def not_found():
        insert(file_path, code, nowhere)
        capsys.readouterr()  # the captured output grows by design

    def missing():
        insert(file_path + ".missing", code, target)
        capsys.readouterr()

    for call in (edit, not_found, missing):
        assert_no_leaks(call, file_path, code, target, nowhere)
    capsys.readouterr()
