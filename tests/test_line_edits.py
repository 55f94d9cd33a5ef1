"""The lines one text inserted or removed against another (what install-ui
and uninstall-ui say they changed), found in one pass: exact on the cases
people read, and on random texts of few distinct lines (the ones where
equal lines could be matched in many ways) edits that rebuild the new text
and a unified diff that patches the old one into it."""

import random

import pytest

from ascendra_tools.host.line_edits import comparable, line_edits, unified_diff


def words(old, new):
    return [edit.words() for edit in line_edits(comparable(old), comparable(new))]


@pytest.mark.parametrize(
    "old, new, said",
    [
        ("a\nb\n", "a\nb\n", []),
        ("a\nb\n", "x\na\nb\n", ["1 line inserted after line 0"]),
        ("a\nb\n", "a\nx\ny\nb\n", ["2 lines inserted after line 1"]),
        ("a\nb\n", "a\nb\nx\n", ["1 line inserted after line 2"]),
        ("a\nb", "a\nb\nx\n", ["1 line inserted after line 2"]),  # the last line without its line end
        ("a\r\nb\r\n", "a\nx\nb\n", ["1 line inserted after line 1"]),  # CRLF and LF alike
        ("a\rb\r", "a\nb\n", []),  # a lone CR ends a line, as a text-mode read has it
        ("a\nx\nb\ny\n", "a\nb\n", ["1 line removed after line 1", "1 line removed after line 3"]),
        ("a\nb\nc\n", "a\nB\nc\n", ["1 line from line 2 replaced by 1 line"]),
        # Equal lines: a run that could be in several places is put after the lines it could follow.
        ("e\ne\n", "e\ne\ne\n", ["1 line inserted after line 2"]),
        ("}\n", "}\nf {\n}\n", ["2 lines inserted after line 1"]),
    ],
)
def test_the_change_in_words(old, new, said):
    assert words(old, new) == said


def rebuilt(old, new, edits):
    parts, at = [], 0
    for edit in edits:
        parts += [old[at : edit.old_start], new[edit.new_start : edit.new_end]]
        at = edit.old_end
    return "".join(parts) + old[at:]


def patched(old_lines, diff):
    """The old lines with the unified diff applied, every context and
    removed line checked against them."""
    out, at = [], 0
    for line in diff[2:]:
        if line.startswith("@@"):
            start, _, count = line.split()[1][1:].partition(",")
            first = int(start) - (1 if count != "0" else 0)
            out += old_lines[at:first]
            at = first
        elif line[0] == "+":
            out.append(line[1:])
        else:
            assert old_lines[at] == line[1:]
            out += [line[1:]] if line[0] == " " else []
            at += 1
    return out + old_lines[at:]


@pytest.mark.parametrize("how", ["insert", "remove", "both"])
def test_random_edits_of_few_distinct_lines_rebuild_the_text_and_patch_it(how):
    rng = random.Random(how)
    for _ in range(1000):
        alphabet = rng.choice(["ab", "abc", "abcdefgh"])

        def line(alphabet=alphabet):
            return "".join(rng.choice(alphabet) for _ in range(rng.choice([0, 1, 2, 300])))

        old = [line() for _ in range(rng.randint(0, 40))]
        new = list(old)
        for _ in range(rng.randint(1, 4)):
            if how == "insert" or (how == "both" and (rng.random() < 0.5 or not new)):
                at = rng.randint(0, len(new))
                new[at:at] = [line() for _ in range(rng.randint(1, 4))]
            elif new:
                at = rng.randrange(len(new))
                del new[at : at + rng.randint(1, 3)]
        old_text, new_text = comparable("".join(f"{x}\n" for x in old)), comparable("".join(f"{x}\n" for x in new))
        edits = line_edits(old_text, new_text)
        assert rebuilt(old_text, new_text, edits) == new_text
        for edit in edits:
            assert old_text.count("\n", 0, edit.old_start) == edit.old_line
            assert new_text.count("\n", edit.new_start, edit.new_end) == edit.new_count
            assert {"insert": edit.old_count, "remove": edit.new_count}.get(how, 0) == 0
        diff = unified_diff(old_text, new_text, edits, "before", "after")
        assert patched(old_text.splitlines(True), diff) == new_text.splitlines(True)
        assert bool(diff) == (old_text != new_text)
