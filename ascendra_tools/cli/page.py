"""One self-contained HTML page: every text escaped, every figure tagged
with the place of its value in the JSON answer, the pictures inline as SVG
(a wide and a narrow drawing of each, the style showing the one that fits
the screen), the style in the page, and a content policy that lets the
browser fetch nothing at all. As wide as any screen from 390 px up: a table
wider than the screen scrolls in its own box."""

from __future__ import annotations

import dataclasses
import html
import pathlib
from collections.abc import Iterable, Sequence

from .outputs import replacing


class Markup(str):
    """HTML already built here, from escaped parts: not escaped again."""


@dataclasses.dataclass(frozen=True)
class Figure:
    """A figure as a reader sees it (`text`, the command's own words for
    it), and where the JSON answer holds its value: `path` is its keys
    joined by dots ("compare.strategies.0.p_goal"), `unit` how the text
    reads that value ("percent": as it is, in percent; "probability": times
    100, in percent; "money"; "number"; "per-100": a count of 100 sessions)."""

    text: str
    path: str
    unit: str


Part = str | Markup | Figure


def esc(text: object) -> str:
    return html.escape(str(text), quote=True)


def inline(parts: Part | Iterable[Part]) -> Markup:
    """Texts escaped, figures tagged, markup kept as it is."""
    if isinstance(parts, (str, Figure)):
        parts = [parts]
    out = []
    for part in parts:
        if isinstance(part, Markup):
            out.append(part)
        elif isinstance(part, Figure):
            tags = f'class="figure" data-json="{esc(part.path)}" data-unit="{esc(part.unit)}"'
            out.append(f"<span {tags}>{esc(part.text)}</span>")
        else:
            out.append(esc(part))
    return Markup("".join(out))


def plain(parts: Part | Iterable[Part]) -> str:
    """The same parts as text: what a reader sees, figures as their text."""
    if isinstance(parts, (str, Figure)):
        parts = [parts]
    return "".join(part.text if isinstance(part, Figure) else str(part) for part in parts)


def element(tag: str, parts: Part | Iterable[Part], cls: str | None = None, **attributes: str) -> Markup:
    if cls is not None:
        attributes["class"] = cls
    shown = "".join(f' {name.rstrip("_").replace("_", "-")}="{esc(value)}"' for name, value in attributes.items())
    return Markup(f"<{tag}{shown}>{inline(parts)}</{tag}>")


def table(
    label: str,
    header: Sequence[Part],
    rows: Iterable[Sequence[Part | Iterable[Part]]],
    cls: str | None = None,
    *,
    row_heads=True,
) -> Markup:
    """A table in a box of its own, named `label`, that scrolls sideways when
    the table is wider than the screen (and can be scrolled from the keyboard);
    with `row_heads` each row's first cell is its heading. A cell is a part
    or a list of parts; a (parts, class) tuple gives it a class, and a
    (parts, class, attributes) tuple attributes too (as `element` takes them)."""
    lines = [f'<div class="table-box" role="region" tabindex="0" aria-label="{esc(label)}">']
    lines.append("<table" + (f' class="{esc(cls)}"' if cls else "") + ">")
    lines.append("<thead><tr>" + "".join(element("th", h, scope="col") for h in header) + "</tr></thead><tbody>")
    for row in rows:
        cells = []
        for number, cell in enumerate(row):
            kind = "th" if row_heads and number == 0 else "td"
            extra = {"scope": "row"} if kind == "th" else {}
            if isinstance(cell, tuple):
                cell, cell_class, *more = cell
                cells.append(element(kind, cell, cell_class, **extra, **(more[0] if more else {})))
            else:
                cells.append(element(kind, cell, **extra))
        lines.append("<tr>" + "".join(cells) + "</tr>")
    lines.append("</tbody></table></div>")
    return Markup("\n".join(lines))


def chart(drawings: Iterable[str]) -> Markup:
    """A picture as its drawings (`charts.Chart.svg`, each already markup with
    its text alternative), one shown at a time by the screen's width."""
    return Markup('<figure class="chart-box">\n' + "\n".join(drawings) + "\n</figure>")


def preformatted(lines: Iterable[str]) -> Markup:
    # Its lines keep their width: the box scrolls, from the keyboard too.
    return Markup(f'<pre tabindex="0">{esc(chr(10).join(lines))}</pre>')


def details(summary: str, body: Iterable[Markup]) -> Markup:
    return Markup(f"<details><summary>{esc(summary)}</summary>\n" + "\n".join(body) + "\n</details>")


# Nothing from anywhere: pictures are inline SVG (a heat map's colours a data URI inside it), the style is in
# the page, and there is no script.
POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'"

# Every text at least 4.5:1 against its background. A chart's drawings: the wide one (576 units) from 640 px
# screens up, shown 576 to 720 px wide; below, the narrow one (331 units), shown 331 to 480 px wide, or a
# little less on a screen narrower than 390 px. Their text is drawn at 11 units or more, so no label is
# shown below 11 px.
STYLE = """\
body { font: 15px/1.45 system-ui, sans-serif; color: #1d232b; background: #fbfbfa; margin: 0; }
header, main, footer { max-width: 1000px; margin: 0 auto; padding: 0 1.5em; }
header { padding-top: 1.2em; }
footer { padding-bottom: 3em; }
h1 { font-size: 1.6em; margin: 0.4em 0 0.2em; }
h2 { font-size: 1.25em; margin: 1.8em 0 0.5em; border-bottom: 1px solid #d5d8dc; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; margin: 1.3em 0 0.4em; }
.settings { color: #4a5360; margin: 0 0 1em; }
.answer { background: #eef4fb; border-left: 5px solid #4c72b0; padding: 0.8em 1.1em; font-size: 1.1em; }
.answer p { margin: 0.35em 0; }
.figure { font-variant-numeric: tabular-nums; white-space: nowrap; }
.answer .figure { font-weight: 600; }
.table-box { max-width: 100%; overflow-x: auto; margin: 0.5em 0 0.8em; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { border: 1px solid #d5d8dc; padding: 0.25em 0.6em; text-align: right; }
thead th { background: #eef0f2; }
thead th:first-child { text-align: left; }
.mark { color: #4a5360; font-size: 0.8em; margin-left: 0.15em; }
code { font-size: 0.95em; background: #eef0f2; padding: 0 0.2em; }
tbody th { text-align: left; font-weight: normal; background: #f6f7f8; }
table.grid td { min-width: 4.2em; }
td.best { background: #fde2e1; font-weight: 600; }
td.closed { color: #4a5360; background: repeating-linear-gradient(45deg, #f1f2f3, #f1f2f3 4px, #fff 4px, #fff 8px); }
td.yours { outline: 2px solid #4c72b0; outline-offset: -3px; }
.note { color: #4a5360; font-size: 0.92em; }
figure.chart-box { margin: 0.6em 0; }
svg.chart { display: block; box-sizing: border-box; width: 100%; height: auto; border: 1px solid #e1e3e6;
  background: #fff; }
svg.chart.wide { max-width: 720px; }
svg.chart.narrow { display: none; max-width: 480px; }
pre { background: #f3f4f5; padding: 0.7em; overflow-x: auto; font-size: 0.85em; }
details { margin: 0.6em 0; }
summary { cursor: pointer; color: #4a5360; }
:focus-visible { outline: 2px solid #4c72b0; outline-offset: 2px; }
@media (max-width: 639px) {
  header, main, footer { padding-left: 12px; padding-right: 12px; }
  .answer { padding: 0.6em 0.8em; font-size: 1.05em; }
  svg.chart.wide { display: none; }
  svg.chart.narrow { display: block; }
}
"""


def document(title: str, header: Iterable[Markup], body: Iterable[Markup], footer: Iterable[Markup]) -> str:
    """The page: its `header` (the banner), its `body` (the main content)
    and its `footer`, each a landmark of its own."""
    return "\n".join(
        [
            "<!DOCTYPE html>",
            '<html lang="en">',
            "<head>",
            '<meta charset="utf-8">',
            f'<meta http-equiv="Content-Security-Policy" content="{esc(POLICY)}">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            f"<title>{esc(title)}</title>",
            f"<style>\n{STYLE}</style>",
            "</head>",
            "<body>",
            "<header>",
            *header,
            "</header>",
            "<main>",
            *body,
            "</main>",
            "<footer>",
            *footer,
            "</footer>",
            "</body>",
            "</html>",
            "",
        ]
    )


def write_page(path: pathlib.Path, text: str) -> pathlib.Path:
    """The page in one step (`outputs.replacing`): a run stopped midway
    leaves the old page or none. An OSError is the caller's to keep
    (`outputs.Writes`)."""
    with replacing(path) as new, open(new.name, "w", encoding="utf-8", newline="\n") as stream:
        stream.write(text)
    return path
