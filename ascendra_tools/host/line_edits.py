"""The lines that one text inserted or removed against another, in time
linear in their length, and the unified diff of them.

An install inserts whole blocks of lines and an uninstall removes them, so
the shorter text's lines are looked for, in order, in the longer one: equal
stretches are passed in large slices (compared by the string's own code),
and each line that differs is looked for by the string's own search. The
longer text's other lines are the ones inserted (or removed). Where the
shorter text's lines are not all there in order, the part between the lines
the two share at the start and at the end is one replacement. A general
diff finds the same on such texts, but in time that grows with the square
of the lines on a page of many equal lines."""

from __future__ import annotations

import dataclasses

_FIRST_SLICE = 256  # characters compared at once, doubled while they match
_LARGEST_SLICE = 1 << 20


@dataclasses.dataclass(frozen=True)
class Edit:
    """Lines old_line+1 .. old_line+old_count of the old text replaced by
    lines new_line+1 .. new_line+new_count of the new one (a count of 0: an
    insertion or a removal), and the same as character offsets."""

    old_line: int
    old_count: int
    new_line: int
    new_count: int
    old_start: int
    old_end: int
    new_start: int
    new_end: int

    def words(self) -> str:
        if not self.old_count:
            return f"{_lines(self.new_count)} inserted after line {self.old_line}"
        if not self.new_count:
            return f"{_lines(self.old_count)} removed after line {self.old_line}"
        return f"{_lines(self.old_count)} from line {self.old_line + 1} replaced by {_lines(self.new_count)}"


def comparable(text: str) -> str:
    """The text as lines are counted in it: CRLF and a lone CR read as a line
    end (as a text-mode read gives them), and the last line ends with one."""
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    return text if not text or text.endswith("\n") else text + "\n"


def line_edits(old: str, new: str) -> list[Edit]:
    """The edits that make `new` of `old`, both as `comparable` gives them.
    Each line of the shorter text is matched at its earliest in the longer,
    which puts a run of lines that could be said to be in several places
    after the lines it could follow: the installer adds its blocks after the
    lines it looks for."""
    head = _lines_alike_from(old, 0, new, 0, min(len(old), len(new)))
    if head == len(old) == len(new):
        return []
    old_lines, new_lines = _LineCount(old), _LineCount(new)
    if len(new) > len(old):
        runs = _extra_runs(old, head, len(old), new, head, len(new))
        if runs is not None:
            return [_edit(old_lines, at, at, new_lines, start, end) for at, start, end in runs]
    elif len(old) > len(new):
        runs = _extra_runs(new, head, len(new), old, head, len(old))
        if runs is not None:
            return [_edit(old_lines, start, end, new_lines, at, at) for at, start, end in runs]
    tail = _lines_alike_before(old, len(old), new, len(new), min(len(old), len(new)) - head)
    return [_edit(old_lines, head, len(old) - tail, new_lines, head, len(new) - tail)]


def unified_diff(old: str, new: str, edits: list[Edit], old_name: str, new_name: str, context: int = 3) -> list[str]:
    """The edits as a unified diff with `context` lines around each hunk,
    the hunks formed as difflib.unified_diff forms them."""
    if not edits:
        return []
    diff = [f"--- {old_name}\n", f"+++ {new_name}\n"]
    old_total = old.count("\n")
    for group in _groups(edits, context):
        first, last = group[0], group[-1]
        lead = min(context, first.old_line)
        trail = min(context, old_total - last.old_line - last.old_count)
        old_range = _range(first.old_line - lead, last.old_line + last.old_count + trail)
        new_range = _range(first.new_line - lead, last.new_line + last.new_count + trail)
        diff.append(f"@@ -{old_range} +{new_range} @@\n")
        at = _lines_back(old, first.old_start, lead)
        for edit in group:
            diff += _marked(" ", old[at : edit.old_start])
            diff += _marked("-", old[edit.old_start : edit.old_end])
            diff += _marked("+", new[edit.new_start : edit.new_end])
            at = edit.old_end
        diff += _marked(" ", old[at : _lines_on(old, at, trail)])
    return diff


class _LineCount:
    """Lines before a position of a text, counted on from the last position
    asked (positions are asked in increasing order)."""

    def __init__(self, text: str) -> None:
        self._text, self._at, self._lines = text, 0, 0

    def before(self, position: int) -> int:
        self._lines += self._text.count("\n", self._at, position)
        self._at = position
        return self._lines


def _edit(old_lines: _LineCount, old_start, old_end, new_lines: _LineCount, new_start, new_end) -> Edit:
    old_line, new_line = old_lines.before(old_start), new_lines.before(new_start)
    return Edit(
        old_line,
        old_lines.before(old_end) - old_line,
        new_line,
        new_lines.before(new_end) - new_line,
        old_start,
        old_end,
        new_start,
        new_end,
    )


def _extra_runs(short: str, at: int, short_end: int, long: str, start: int, long_end: int):
    """The runs of lines of `long[start:long_end]` that are not the lines of
    `short[at:short_end]` found in it in order (each the earliest there), as
    (offset in short they follow, start, end); None when they are not all
    there."""
    runs = []
    while True:
        alike = _lines_alike_from(short, at, long, start, min(short_end - at, long_end - start))
        at, start = at + alike, start + alike
        if at == short_end:
            break
        line = short[at : short.index("\n", at) + 1]
        found = long.find("\n" + line, max(start - 1, 0), long_end) + 1  # a whole line of long
        if found <= start:  # 0: not there (start is past the first line, whose line differs)
            return None
        runs.append((at, start, found))
        start = found
    if start < long_end:
        runs.append((at, start, long_end))
    return runs


def _lines_alike_from(a: str, i: int, b: str, j: int, most: int) -> int:
    """The length of the whole lines alike in `a` from i and `b` from j (both
    line starts), at most `most` characters."""
    last_end = a.rfind("\n", i, i + _alike_from(a, i, b, j, most))
    return last_end + 1 - i if last_end >= 0 else 0


def _lines_alike_before(a: str, i: int, b: str, j: int, most: int) -> int:
    """The length of the whole lines alike in `a` before i and `b` before j
    (both line starts), at most `most` characters."""
    alike = _alike_before(a, i, b, j, most)
    p, q = i - alike, j - alike
    if (p == 0 or a[p - 1] == "\n") and (q == 0 or b[q - 1] == "\n"):
        return alike
    return i - a.find("\n", p, i) - 1  # from the first line that starts inside the alike part


def _alike_from(a: str, i: int, b: str, j: int, most: int) -> int:
    done, size = 0, _FIRST_SLICE
    while done < most:
        size = min(size, most - done)
        if a[i + done : i + done + size] == b[j + done : j + done + size]:
            done, size = done + size, min(2 * size, _LARGEST_SLICE)
            continue
        while size > 1:  # the first difference lies in these `size` characters
            half = size // 2
            if a[i + done : i + done + half] == b[j + done : j + done + half]:
                done, size = done + half, size - half
            else:
                size = half
        return done
    return done


def _alike_before(a: str, i: int, b: str, j: int, most: int) -> int:
    done, size = 0, _FIRST_SLICE
    while done < most:
        size = min(size, most - done)
        if a[i - done - size : i - done] == b[j - done - size : j - done]:
            done, size = done + size, min(2 * size, _LARGEST_SLICE)
            continue
        while size > 1:  # the last difference lies in these `size` characters
            half = size // 2
            if a[i - done - half : i - done] == b[j - done - half : j - done]:
                done, size = done + half, size - half
            else:
                size = half
        return done
    return done


def _groups(edits: list[Edit], context: int) -> list[list[Edit]]:
    """Edits no more than 2 x `context` lines apart share a hunk."""
    groups = [[edits[0]]]
    for edit in edits[1:]:
        previous = groups[-1][-1]
        if edit.old_line - previous.old_line - previous.old_count <= 2 * context:
            groups[-1].append(edit)
        else:
            groups.append([edit])
    return groups


def _range(start: int, stop: int) -> str:
    # As difflib writes a hunk's range: "first,count", a single line as "first".
    length = stop - start
    if length == 1:
        return str(start + 1)
    return f"{start + 1 if length else start},{length}"


def _lines_back(text: str, position: int, count: int) -> int:
    for _ in range(count):
        position = text.rfind("\n", 0, position - 1) + 1
    return position


def _lines_on(text: str, position: int, count: int) -> int:
    for _ in range(count):
        position = text.index("\n", position) + 1
    return position


def _marked(mark: str, part: str) -> list[str]:
    return [f"{mark}{line}\n" for line in part[:-1].split("\n")] if part else []


def _lines(count: int) -> str:
    return f"{count} line{'' if count == 1 else 's'}"
