"""A page's answer: the report's four parts run on the page's settings by
their own commands, the JSON answer that `ascendra report --json` gives
from those sections, and the report page's own parts made of them, as the
page shows them. A part is kept for a later change that leaves its command
line as it was (the stop count moved within the sweep's grid leaves the
sweep), the figures without the module's estimates and the checks, which
are the same every time; its pictures are drawn after its figures, once."""

from __future__ import annotations

import collections
import dataclasses
import threading

from ascendra_tools.cli.commands import report
from ascendra_tools.cli.page import Markup, document, esc

from .form import PARTS, Settings
from .jobs import Job

KEPT = 48  # parts kept, over every part and page: a few changes' worth each
GRIDS = 8  # the sweep's cells kept for this many settings of its other arguments
CELLS = 4000  # at most this many cells for one of them


@dataclasses.dataclass
class Part:
    """A part's sections as its command yields them, the pictures of it
    the page shows (each a chart function with its data) and those drawn."""

    sections: list
    drawings: dict
    pictures: dict[str, Markup | str] = dataclasses.field(default_factory=dict)  # drawn, or why not


class Kept:
    """The parts last computed, by their command lines."""

    def __init__(self, size: int = KEPT) -> None:
        self._parts: collections.OrderedDict[tuple, Part] = collections.OrderedDict()
        self._cells: collections.OrderedDict[tuple, dict] = collections.OrderedDict()
        self._size = size
        self._lock = threading.Lock()

    def get(self, key: tuple) -> Part | None:
        with self._lock:
            part = self._parts.get(key)
            if part is not None:
                self._parts.move_to_end(key)
            return part

    def put(self, key: tuple, part: Part) -> None:
        with self._lock:
            self._parts[key] = part
            while len(self._parts) > self._size:
                self._parts.popitem(last=False)

    def cells(self, sweep: tuple) -> dict:
        """The sweep's cells found on the arguments of its command line
        `sweep` but its grid (for `args.known_cells`): a new base unit
        walks only its own row."""
        key = tuple(argument for argument in sweep if not argument.startswith(("--base-units=", "--stops=")))
        with self._lock:
            cells = self._cells.pop(key, {})
            self._cells[key] = {} if len(cells) > CELLS else cells
            while len(self._cells) > GRIDS:
                self._cells.popitem(last=False)
            return self._cells[key]


def computed(settings: Settings, job: Job, kept: Kept | None) -> dict[str, Part]:
    """Each part, kept or run now by its command with `job` as its progress
    line; `kept` None: every part run anew (the estimates differ each run)."""
    parts = {}
    for name in PARTS:
        job.check()
        part = kept.get(settings.key[name]) if kept is not None else None
        if part is None:
            arguments = settings.parts[name]
            arguments.progress_line = job
            if name == "sweep" and kept is not None:
                arguments.known_cells = kept.cells(settings.key[name])
            drawings: dict = {}
            sections = list(report.part_sections(name, arguments, drawings))
            part = Part(sections, {key: drawing for key, drawing in drawings.items() if key in report.PICTURES})
            if kept is not None:
                kept.put(settings.key[name], part)
        parts[name] = part
    return parts


@dataclasses.dataclass
class Answer:
    """What the page shows for one computation: the JSON answer, each of the
    page's parts by its id (and its settings line), and the parts."""

    answer: dict
    fragments: dict[str, str]
    parts: dict[str, Part]
    pending: list[str]  # the pictures still to draw


def slot(name: str) -> Markup:
    """Where a picture goes until it is drawn."""
    return Markup(
        f'<div class="picture-slot" data-picture="{esc(name)}"><p class="note">Drawing the picture …</p></div>'
    )


def answer_of(settings: Settings, parts: dict[str, Part]) -> Answer:
    """The JSON answer and the page's parts: the pictures drawn already in
    place, the others in their slots."""
    pictures: dict[str, Markup | str] = {}
    for part in parts.values():
        for name in part.drawings:
            pictures[name] = part.pictures.get(name) or slot(name)
    sections, answers, header, body, _ = _page(settings, parts, pictures)
    fragments = {"settings": header[1], **dict(zip(("answer", *PARTS), body))}
    answer = report.ReportResult(**answers, page=None, pictures_not_drawn={}, files_not_written={}).to_json()
    pending = [name for part in parts.values() for name in part.drawings if name not in part.pictures]
    return Answer(answer, fragments, parts, pending)


def _page(settings: Settings, parts: dict[str, Part], pictures: dict):
    sections = {name: part.sections for name, part in parts.items()}
    answers = {name: report.part_json(found) for name, found in sections.items()}
    report.explain_missing(answers, pictures)
    sentences = report.answer(answers, sections, settings.report.currency)
    page = report.page_body(settings.report, answers, sections, pictures, sentences, settings.option, settings.stop)
    return sections, answers, *page


def draw(parts: dict[str, Part], names: list[str], job: Job) -> dict[str, str]:
    """The pictures `names` of `parts`, each drawn in both layouts unless it
    was already, as the page shows them (or why there is none)."""
    shown = {}
    for part in parts.values():
        for name in names:
            if name not in part.drawings:
                continue
            if name not in part.pictures:
                job.check()
                job.show(f"drawing the pictures: {name}")
                drawn, _ = report.draw_pictures({name: part.drawings[name]})
                part.pictures[name] = drawn[name]
            shown[name] = report.picture(name, part.pictures)
    return shown


def saved_page(settings: Settings, job: Job) -> str:
    """The page `ascendra report` writes for these settings, made here in
    memory: every part run anew with the module's estimates and the checks,
    every picture drawn."""
    parts = computed(settings, job, None)
    draw(parts, list(report.PICTURES), job)
    pictures = {name: drawn for part in parts.values() for name, drawn in part.pictures.items()}
    _, _, header, body, footer = _page(settings, parts, pictures)
    return document(report.TITLE, header, body, footer)
