"""The two block-deletion functions: which lines a start marker removes, how
nesting is counted, and the errors that reach the caller."""

import os

import pytest
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh


def platform(text):
    return text.replace("\n", os.linesep)


@pytest.fixture
def edit(Ascendra_Setup, tmp_path, capsys):
    """Runs one deletion on a file holding `content`; returns the new content."""

    def run(function, content, markers):
        path = tmp_path / "file.txt"
        path.write_bytes(content.encode())
        assert getattr(Ascendra_Setup, function)(str(path), markers) is None
        assert capsys.readouterr().out == ""
        return path.read_bytes().decode()

    return run


HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"


@pytest.mark.parametrize(
    "content, markers, expected",
    [
        ('plain 1\n<div id="x">\n  <div>\n  </div>\n</div>\nplain 2\n', ['id="x"'], "plain 1\nplain 2\n"),
        # opened and closed on its own line: a block of one line
        ('<div id="x"></div>\nnext\n', ['id="x"'], "next\n"),
        # a start line that opens nothing removes only itself
        ('a\n<p id="x">\n<div>\n</div>\n', ['id="x"'], "a\n<div>\n</div>\n"),
        # a start line inside an open block restarts the count: the outer block's last closing line stays
        ('<div class="outer">\n<div class="inner">\n</div>\n</div>\nafter\n', ["outer", "inner"], "</div>\nafter\n"),
        # never closed: everything to the end of the file goes
        ('keep\n<div id="x">\n<div>\n</div>\nrest\n', ['id="x"'], "keep\n"),
        # plain substring counts: "<div" inside longer names counts, upper case does not, "</div>" is no opening
        ('<div id="x"><divider>\n</div>\n</div>\nafter\n', ['id="x"'], "after\n"),
        ('<DIV id="x">\nstays\n', ['id="x"'], "stays\n"),
        # a count below zero ends the block at that line
        ('<p id="x"></div></div><div>\nnext\n', ['id="x"'], "next\n"),
        # the first marker that occurs is enough; a tuple works as well as a list
        ("<div b>\n</div>\nc\n", ("a", "b"), "c\n"),
        # nothing to remove, or no markers: the same lines, written back with the platform's line ends
        ("a\r\n<div>\r\n</div>\r\n", ["zzz"], "a\n<div>\n</div>\n"),
        ("a\rb\r", [], "a\nb\n"),
        ("", ["x"], ""),
    ],
)
def test_html_blocks(edit, content, markers, expected):
    assert edit(HTML, content, markers) == platform(expected)


@pytest.mark.parametrize(
    "content, markers, expected",
    [
        ("a();\nfunction f() {\n    if (x) {\n        y();\n    }\n}\nb();\n", ["function f"], "a();\nb();\n"),
        # a marker line without a brace removes only itself
        ("f();\ng();\n", ["f()"], "g();\n"),
        # braces count wherever they stand, even in strings and comments
        ("function f() {\n    s = '}';\n}\nkept\n", ["function f"], "}\nkept\n"),
        ("function f() { // {\n}\n}\nkept\n", ["function f"], "kept\n"),
        # div tags mean nothing here
        ("var x = '<div>';\nkept\n", ["var x"], "kept\n"),
    ],
)
def test_script_blocks(edit, content, markers, expected):
    assert edit(JS, content, markers) == platform(expected)


@pytest.mark.parametrize("function", [HTML, JS])
@pytest.mark.parametrize(
    "content, markers, error, message",
    [
        (None, ["x"], FileNotFoundError, "No such file or directory"),
        (b"caf\xe9\n", ["x"], UnicodeDecodeError, "can't decode"),
        # a marker that is not a text fails when the test reaches it, not before
        (b"a\nb\n", ["a", 5], TypeError, "requires string as left operand, not int"),
        (b"a\n", 5, TypeError, "'int' object is not iterable"),
    ],
)
def test_errors_reach_the_caller_and_the_file_is_unchanged(
    Ascendra_Setup, tmp_path, function, content, markers, error, message
):
    path = tmp_path / "file.txt"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        getattr(Ascendra_Setup, function)(str(path), markers)
    if content is None:
        assert not path.exists()
    else:
        assert path.read_bytes() == content
        assert [p.name for p in tmp_path.iterdir()] == ["file.txt"]


def test_a_marker_that_is_not_a_text_is_harmless_when_never_reached(edit):
    assert edit(HTML, "a\n<div a>\na</div>\n", ["a", 5]) == ""


@pytest.mark.parametrize("function", [HTML, JS])
def test_arguments_by_keyword(edit, Ascendra_Setup, tmp_path, function):
    path = tmp_path / "file.txt"
    path.write_text("x\ny\n")
    getattr(Ascendra_Setup, function)(start_markers=["x"], file_path=path)
    assert path.read_text() == "y\n"
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        getattr(Ascendra_Setup, function)(path)


@pytest.mark.parametrize("function", [HTML, JS])
def test_no_leaks(Ascendra_Setup, tmp_path, function):
    path = tmp_path / "file.txt"
    content = "a\n<div xy>{\n</div>}\nb\n"
    delete = getattr(Ascendra_Setup, function)
    file_path, markers = str(path), fresh(["xy"])  # built at run time, see leak_check

    def removing():
        path.write_text(content)
        delete(file_path, markers)

    assert_no_leaks(removing, file_path, markers, *markers)
    missing = file_path + ".missing"
    assert_raises_without_leaks(lambda: delete(missing, markers), FileNotFoundError, missing, markers)
