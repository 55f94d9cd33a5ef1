"""`ascendra report`: one self-contained page whose every figure is the JSON
answer's, and whose parts are what each command gives; every text escaped,
nothing fetched; refused before any work when it cannot be made, and
stopped cleanly by Ctrl-C. In a real browser the page loads without an
error; at 390, 768 and 1280 px it is as wide as the screen, a wide table
scrolls in its own box and no chart's text is below 11 px (screenshots in
test-artifacts/report-page/); it passes axe-core's rules and its own checks
of contrast, headings and landmarks."""

import dataclasses
import json
import pathlib
import re
import signal
import subprocess
import sys
from html.parser import HTMLParser

import pytest
from cli_run import console_script, run, tool_env

from ascendra_tools.cli import outputs

ROOT = pathlib.Path(__file__).resolve().parent.parent
ARTIFACTS = ROOT / "test-artifacts"
FILE_KEYS = ("picture", "pictures", "csv", "bets_picture", "length_csv", "files_not_written")
# A small report for the cases that need one of their own: two sweep cells, a short season, no check.
SMALL = ["--base-units", "5", "--stops", "2,3", "--sessions", "3", "--check", "0"]


class Page(HTMLParser):
    """What the page holds: every tag with its attributes, its text, and
    each tagged figure as [JSON path, unit, text]; `parts` the figures of
    each part (the page's sections, by id)."""

    def __init__(self, text: str) -> None:
        super().__init__(convert_charrefs=True)
        self.tags: list[tuple[str, dict]] = []
        self.figures: list[list[str]] = []
        self.data: list[str] = []
        self.parts: dict[str, list[list[str]]] = {}
        self._spans: list[int | None] = []
        self._sections: list[str] = []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "section":
            self._sections.append(attrs["id"])
        if tag == "span":
            tagged = "data-json" in attrs
            if tagged:
                self.figures.append([attrs["data-json"], attrs["data-unit"], ""])
                self.parts.setdefault(self._sections[-1], []).append(self.figures[-1])
            self._spans.append(len(self.figures) - 1 if tagged else None)

    def handle_endtag(self, tag):
        if tag == "span":
            self._spans.pop()
        if tag == "section":
            self._sections.pop()

    def handle_data(self, data):
        self.data.append(data)
        if self._spans and self._spans[-1] is not None:
            self.figures[self._spans[-1]][2] += data


def at(answer: dict, path: str):
    value = answer
    for key in path.split("."):
        value = value[int(key)] if isinstance(value, list) else value[key]
    return value


def agrees(text: str, unit: str, value, currency: str = "$") -> bool:
    """Whether a figure as printed is the JSON's value, to the places it is printed with."""
    if unit == "per-100":
        return text == str(round(value))
    scale = 100 if unit == "probability" else 1
    text = text.replace("−", "-")
    bound = re.fullmatch(r"([<>]) ?([\d.]+)%?", text)
    if bound:  # "< 0.0001%": not 0, below what four places show
        limit = float(bound[2])
        return 0 < value * scale < limit if bound[1] == "<" else limit < value * scale < 100
    sign = f"(?:{re.escape(currency)})?" if unit == "money" else ""  # the sweep's grid gives amounts without it
    number = re.fullmatch(rf"(-)?{sign}([\d,]*\.?\d*)(e[-+]?\d+)?(%?)", text)
    assert number, f"{text!r} does not read as a {unit}"
    assert (number[4] == "%") <= (unit in ("percent", "probability")), text
    digits = number[2].replace(",", "")
    shown = float(digits + (number[3] or "")) * (-1 if number[1] else 1)
    places = len(digits.split(".")[1]) if "." in digits else 0
    unit_in_last_place = 10.0 ** (int((number[3] or "e0")[1:]) - places)
    return abs(shown - value * scale) <= 0.5 * unit_in_last_place * (1 + 1e-9) + 1e-12


@dataclasses.dataclass
class Report:
    answer: dict
    path: pathlib.Path
    text: str
    page: Page


def made(folder: pathlib.Path, *argv) -> Report:
    done = run("report", "--out", folder, *argv, "--json", cwd=folder.parent, timeout=300)
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    path = pathlib.Path(answer["page"])
    assert path == (folder / "report.html").resolve()
    text = path.read_text(encoding="utf-8")
    return Report(answer, path, text, Page(text))


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """The defaults, a seed and a bankroll (so that the season can be ruined)."""
    return made(tmp_path_factory.mktemp("report") / "out", "--seed", 3, "--bankroll", 300)


# -- the figures ---------------------------------------------------------------------------------


def test_every_figure_on_the_page_is_the_json_answers(report):
    figures, parts = report.page.figures, report.page.parts
    assert list(parts) == ["answer", "odds", "compare", "sweep", "season"]
    for part in ("odds", "compare", "sweep", "season"):  # each part's figures are its own command's
        assert {path.split(".")[0] for path, _, _ in parts[part]} == {part}
    # Every cell of the three sweep grids, every figure of the comparison's eleven lines.
    assert len(parts["sweep"]) == 3 * len(report.answer["sweep"]["cells"])
    assert len(parts["compare"]) == 6 * len(report.answer["compare"]["strategies"]) == 6 * 11
    wrong = [(path, text, at(report.answer, path)) for path, unit, text in figures]
    wrong = [
        (path, text, value)
        for (path, text, value), (_, unit, _) in zip(wrong, figures)
        if not agrees(text, unit, value)
    ]
    assert wrong == []


def test_the_answer_comes_first_and_says_it_with_the_json_figures(report):
    text = "".join(report.page.data)
    first = text.index("You reach the goal")
    assert first < text.index("Odds of one session") < text.index("Against other strategies")
    assert text.index("Against other strategies") < text.index("Base unit x stop count") < text.index("A season of")
    exact = report.answer["odds"]["exact"]["percentage"]
    season = report.answer["season"]
    assert f"in {round(exact)} of 100 sessions" in text[first:]
    assert f"Over 30 sessions you end ahead with probability {100 * season['p_ahead']:.4f}%" in text
    assert f"stops it early with probability {100 * season['p_ruin']:.4f}%" in text
    assert 0 < season["p_ruin"] < 1


def test_each_part_is_what_its_own_command_gives(report, tool):
    settings = ["--seed", 3]
    asked = {
        "odds": ["odds", *settings],
        "compare": ["compare"],
        "sweep": ["sweep", *settings, "--base-units", "0.1,0.5,1,2,5,10", "--stops", "1:8"],
        "season": ["season", *settings, "--bankroll", 300],
    }
    for part, argv in asked.items():
        answer, _ = tool.json(*argv)
        for key in FILE_KEYS:
            answer.pop(key, None)
        assert report.answer[part] == answer, part


# The table's rules reach odds, compare and sweep; the season's options, its system and the time reach the
# season (and the time odds too), each part taking them as its own command does.
TABLE = ["--live", "--max-stake", 400, "--la-partage", "--wheel", "double"]
SEASON = ["--system", "flat", "--bankroll", 200, "--season-goal", 20, "--hours", 1]
GRID = ["--base-units", 5, "--stops", "2,3"]


@pytest.mark.parametrize(
    "given, each, says",
    [
        (
            [*TABLE, *SEASON, "--spin-seconds", 30],
            {
                "odds": [*TABLE, "--spin-seconds", 30],
                "compare": TABLE,
                "sweep": [*TABLE, *GRID],
                "season": [*SEASON, "--spin-seconds", 30],
            },
            [
                "live table: double-zero wheel, la partage on 0 only (00 loses the whole stake), table limit "
                "$400.00; a season of 3 sessions of flat, bankroll $200.00, season goal $20.00, time budget 1 hour; "
                "30 s a spin",
                "priced at the live table (double-zero wheel, la partage on 0 only (00 loses the whole stake), a table "
                "limit of $400.00)",
                "playing flat, at 30 seconds a spin, stopping once 1 hour has been played",
            ],
        ),
        (
            ["--system", "labouchere", "--line", "1,2", "--spin-seconds", 12],
            {
                "odds": ["--spin-seconds", 12],
                "compare": ["--line", "1,2"],  # the one line is Labouchere's in the comparison too
                "sweep": GRID,
                "season": ["--system", "labouchere", "--line", "1,2", "--spin-seconds", 12],
            },
            [
                "the simulator's rules; a season of 3 sessions of labouchere (line 1,2); 12 s a spin",
                "priced by the simulator's rules",
                "playing labouchere (line 1,2), at 12 seconds a spin.",
            ],
        ),
    ],
    ids=["live-table-flat-season", "labouchere-season"],
)
def test_the_table_the_season_and_the_time_reach_each_part_as_its_own_command_takes_them(
    tool, tmp_path, given, each, says
):
    shown = made(tmp_path / "out", *given, *GRID, "--sessions", 3, "--check", 0, "--seed", 3)
    run_settings = {"odds": ["--seed", 3], "compare": [], "sweep": ["--seed", 3]}
    run_settings["season"] = ["--sessions", 3, "--check", 0, "--seed", 3]
    for part, settings in run_settings.items():
        answer, _ = tool.json(part, *each.get(part, []), *settings)
        for key in FILE_KEYS:
            answer.pop(key, None)
        assert shown.answer[part] == answer, part
    text = " ".join(" ".join(shown.page.data).split())
    assert all(words in text for words in says), [words for words in says if words not in text]


# -- self-contained, escaped ---------------------------------------------------------------------


def test_the_page_fetches_nothing_and_runs_nothing(report):
    tags = report.page.tags
    assert not {tag for tag, _ in tags} & {"script", "link", "iframe", "object", "embed", "base", "form", "img"}
    # Each picture inline, drawn wide and narrow; a heat map's colours and its scale's are PNGs inside its SVG.
    assert len([tag for tag, attrs in tags if tag == "svg"]) == 10
    sources = [attrs["href"] for tag, attrs in tags if tag == "image"]
    assert len(sources) == 12 and all(src.startswith("data:image/png;base64,") for src in sources)
    values = [value or "" for tag, attrs in tags for name, value in attrs.items() if tag != "image"]
    assert not [value for value in values if re.search(r"https?:|//|url\((?!#)", value)]
    assert not re.search(r"https?:|url\((?!#)|@import", report.text)
    [policy] = [attrs["content"] for tag, attrs in tags if attrs.get("http-equiv") == "Content-Security-Policy"]
    assert "default-src 'none'" in policy and "img-src data:" in policy
    # Every id once on the page, and every reference to one (a clip path, a marker, a hatch) to one of them.
    ids = [attrs["id"] for _, attrs in tags if "id" in attrs]
    assert len(ids) == len(set(ids))
    used = {a or b for a, b in re.findall(r'url\(#([^)]+)\)|href="#([^"]+)"', report.text)}
    assert used and used <= set(ids)


def test_every_table_has_header_cells_and_every_chart_says_what_it_shows(report):
    tables = re.findall(r"<table.*?</table>", report.text, flags=re.S)
    assert len(tables) == 6  # odds, compare, the sweep's three grids, season
    for found in tables:
        head, body = found.split("<tbody>")
        assert '<th scope="col">' in head and "<td" not in head
        rows = re.findall(r"<tr>(.*?)</tr>", body, flags=re.S)
        assert rows and all(row.startswith('<th scope="row">') for row in rows)
    names = dict(re.findall(r'<title id="([^"]+)-title">([^<]*)</title>', report.text))
    assert sorted(names) == sorted(
        f"{name}-{layout}"
        for name in ("odds", "sweep-percentage", "sweep-p_profit", "sweep-expected_profit", "season")
        for layout in ("wide", "narrow")
    )
    odds, season, sweep = report.answer["odds"], report.answer["season"], report.answer["sweep"]
    target = odds["initial_balance"] + odds["goal"]
    assert f"the target balance ${target:.2f}" in names["odds-wide"]
    assert f"of {odds['sessions']:,} simulated sessions" in names["odds-wide"]
    assert f"{100 * season['p_ruin']:.2f}% by the end" in names["season-wide"]
    assert f"the median is {money(season['quantiles']['50'])}" in names["season-wide"]
    best = sweep["best"]["percentage"]
    cell = next(c for c in sweep["cells"] if (c["base_unit"], c["stop"]) == (best["base_unit"], best["stop"]))
    assert (
        f"base unit ${best['base_unit']:.2f}, stop {best['stop']}, {cell['percentage']:.2f}%"
        in (names["sweep-percentage-wide"])
    )
    for name, text in names.items():  # the two drawings of a picture say the same
        assert text == names[name.replace("narrow", "wide")]


def money(value: float) -> str:
    return f"{'-' if value < 0 else ''}${abs(value):,.2f}"


def test_every_text_is_escaped(tmp_path):
    currency = "<i>&amp;</i>"
    shown = made(tmp_path / "out", *SMALL, "--currency", currency)
    assert "i" not in {tag for tag, _ in shown.page.tags}
    text = "".join(shown.page.data)
    assert f"goal {currency}10.00" in text  # the settings line, read back as the characters typed
    parts = [shown.page.parts[part] for part in ("answer", "odds", "compare", "season")]
    money = [(path, text) for figures in parts for path, unit, text in figures if unit == "money"]
    assert money and all(text.lstrip("-").startswith(currency) for _, text in money)
    assert all(agrees(text, unit, at(shown.answer, path), currency) for path, unit, text in shown.page.figures)


GOAL_OUT_OF_REACH = ["--base-unit", 1, "--initial-balance", 10, "--goal", 20000, "--max-loss", 1]


@pytest.mark.parametrize(
    "argv, says",
    [
        # Flat betting's chance of a goal 2000 times its balance is below what a float holds: its bound, in percent.
        (GOAL_OUT_OF_REACH, ["No session reaches the goal of $20,000.00: 3 wins in a row from $1.00", "below 1e-298%"]),
        (["--base-unit", 200], ["no bet is placed: the first stake $200.00 is more than the loss limit $50.00"]),
    ],
)
def test_figures_that_are_bounds_or_missing_read_as_their_commands_word_them(tmp_path, argv, says):
    shown = made(tmp_path / "out", *argv, *SMALL)
    text = "".join(shown.page.data)
    for words in says:
        assert words in text
    tagged = {path for path, _, _ in shown.page.figures}
    for index, line in enumerate(shown.answer["compare"]["strategies"]):
        for key, bound in line["bounds"].items():
            assert line[key] is None and bound > 0
            assert f"compare.strategies.{index}.{key}" not in tagged  # its bound in words, not a number
    assert all(agrees(text, unit, at(shown.answer, path)) for path, unit, text in shown.page.figures)


def test_every_part_plays_the_option_and_stop_count_of_the_users_saved_form(tool, tmp_path):
    from conftest import write_form

    write_form(tmp_path / "appdata" / "Brellinor" / "form_data.txt", option="Ascendra on Even", stop=4)
    argv = ["--appdata", tmp_path / "appdata", "--out", tmp_path / "out", *SMALL[:2], *SMALL[4:]]
    answer, _ = tool.json("report", *argv)
    assert answer["odds"]["stop"] == answer["compare"]["stop"] == 4
    assert sorted({cell["stop"] for cell in answer["sweep"]["cells"]}) == [1, 2, 3, 4, 5, 6, 7, 8]
    assert "Ascendra on Even, stop after 4 wins in a row" in (tmp_path / "out" / "report.html").read_text()


@pytest.mark.parametrize(
    "argv, says",
    [
        (
            [],
            "Of the 11 systems compared, bold play reaches the goal most often (81.9495%: no strategy does better "
            "on a wheel that favours the house), and Labouchère has the best expected profit (-$0.6757). Ascendra "
            "reaches it 51.9981% of the time, 29.95 points short, and expects -$2.4183 a session, $1.7427 less.",
        ),
        (
            ["--systems", "flat,ascendra"],
            "Of the 2 systems compared, flat betting reaches the goal most often (78.5279%), and Ascendra (this "
            "strategy) has the best expected profit (-$2.4183). Ascendra reaches it 51.9981% of the time, 26.53 "
            "points short.",
        ),
        # One system best by both; without Ascendra no word of it. A line of two units: Labouchère no longer best.
        (
            ["--systems", "bold,labouchere,flat", "--line", "1,1"],
            "Of the 3 systems compared, bold play reaches the goal most often (81.9495%: no strategy does better "
            "on a wheel that favours the house) and has the best expected profit (-$0.8303).",
        ),
    ],
)
def test_the_answer_names_the_best_of_the_systems_compared(tmp_path, argv, says):
    shown = made(tmp_path / "out", *SMALL, *argv)
    compare = shown.answer["compare"]
    chosen = set(argv[1].split(",")) if argv else set(compare["systems"])
    assert {line["name"] for line in compare["strategies"]} == chosen and len(chosen) == int(says.split()[2])
    assert compare["line"] == ([1, 1] if "--line" in argv else [1, 2, 3, 4])
    assert says in " ".join("".join(shown.page.data).split())


# -- refused before any work ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "argv, says",
    [
        (["--out", "TMP/regular"], "cannot write into the report folder TMP/regular: it is a file, not a folder"),
        (["--out", "TMP/regular/report"], "TMP/regular is a file, not a folder"),
        (["--bankroll", 10], "the bankroll 10 is below one loss limit 50"),
        (["--base-units", "0,5"], "the base unit must be more than 0, not 0"),
        (["--stops", 0], "argument --stops: must be at least 1"),
        (["--sessions", 0], "argument --sessions: must be at least 1"),
        (["--wheel", "double"], "--wheel and --la-partage are live-table rules: give --live"),
        (["--hours", 1], "--hours needs --spin-seconds above 0"),
        (["--systems", "flat", "--line", "1,2"], "--line is the Labouchere line: give it with the labouchere system"),
        (["--system", "flat", "--max-loss", 4], "flat's first stake $5.00 is more than the loss limit $4.00"),
        (["--systems", "flat,nope"], "argument --systems: unknown system 'nope': choose from ascendra,"),
        (["--line", "1,x"], "argument --line: 'x' in the line is not a number"),
        (["--systems", "labouchere", "--max-loss", 20], "--systems labouchere: its first stake $25.00 is more than"),
        (["--no-pictures-libraries"], "pictures need matplotlib and numpy, which the tool's demo extra brings"),
    ],
)
def test_what_cannot_make_a_page_is_refused_before_any_work(tool, tmp_path, monkeypatch, argv, says):
    (tmp_path / "regular").write_text("a file, not a folder\n")
    if argv == ["--no-pictures-libraries"]:
        argv = []
        for module in outputs.PICTURE_MODULES:
            monkeypatch.setitem(sys.modules, module, None)
    argv = [str(arg).replace("TMP", str(tmp_path)) for arg in argv]
    if "--out" not in argv:
        argv += ["--out", str(tmp_path / "out")]
    done = tool("report", *argv)
    assert done.returncode == 2
    assert done.stdout == "" and done.stderr.count("\n") == 1
    assert says.replace("TMP", str(tmp_path)) in done.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["regular"]


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_leaves_no_page_and_no_scratch_files(tmp_path):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    # Ten thousand sessions of this size take most of a minute.
    child = subprocess.Popen(
        [console_script(), "report", "--out", tmp_path / "out", "--stop", "12"]
        + ["--initial-balance", "100000", "--max-loss", "100000"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=tool_env(TMPDIR=str(scratch)),
    )
    try:
        for line in child.stdout:
            if line == "Please wait while calculating the probability ...\n":
                break
        child.send_signal(signal.SIGINT)
        _, errors = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 130
    assert errors == "ascendra: interrupted\n"
    assert not (tmp_path / "out").exists()
    assert list(scratch.iterdir()) == []


# -- in a real browser ---------------------------------------------------------------------------


@pytest.fixture(scope="module")
def browser():
    playwright_sync = pytest.importorskip("playwright.sync_api")
    from test_setup_browser import chromium_executable

    executable = chromium_executable()
    with playwright_sync.sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=executable, headless=True)
        yield launched
        launched.close()


def test_in_chromium_the_page_loads_clean_and_its_figures_are_the_jsons(report, browser):
    page = browser.new_page(viewport={"width": 1100, "height": 900})
    console, errors, requests = [], [], []
    page.on("console", lambda message: console.append((message.type, message.text)))
    page.on("pageerror", errors.append)
    page.on("request", lambda request: requests.append(request.url))
    page.goto(report.path.as_uri(), wait_until="load")
    # What a reader sees: the rendered text of the answer's figures and of a few in the tables.
    shown = page.evaluate(
        """() => [...document.querySelectorAll('#answer [data-json], #compare [data-json], #season [data-json]')]
            .map((e) => [e.dataset.json, e.dataset.unit, e.innerText])"""
    )
    paths = {path for path, _, _ in shown}
    assert {"odds.exact.percentage", "season.p_ahead", "season.p_ruin", "compare.strategies.0.p_goal"} <= paths
    assert all(agrees(text, unit, at(report.answer, path)) for path, unit, text in shown), shown
    page.close()
    assert errors == [] and [text for kind, text in console if kind in ("error", "warning")] == []
    assert set(requests) == {report.path.as_uri()} | {url for url in requests if url.startswith("data:")}


# What the page shows at one screen width: its scroll width, its table boxes and its charts' text.
LAYOUT = """() => {
    const shown = (e) => e.getBoundingClientRect().width > 0;
    const boxes = [...document.querySelectorAll('.table-box')].map((box) => {
        const r = box.getBoundingClientRect();
        return [box.getAttribute('aria-label'), r.left, r.right, box.scrollWidth > box.clientWidth];
    });
    const charts = [...document.querySelectorAll('svg.chart')].filter(shown).map((svg) => {
        const r = svg.getBoundingClientRect();
        const texts = [...svg.querySelectorAll('text')].filter((t) => t.textContent.trim());
        // Its size on the screen: the font size times the scale of the text's own transform and the picture's.
        const sizes = texts.map((t) => {
            const m = t.getScreenCTM();
            return parseFloat(getComputedStyle(t).fontSize) * Math.sqrt(Math.abs(m.a * m.d - m.b * m.c));
        });
        const cut = texts.filter((t) => {
            const q = t.getBoundingClientRect();
            return q.left < r.left - 0.5 || q.right > r.right + 0.5 || q.top < r.top - 0.5 || q.bottom > r.bottom + 0.5;
        });
        return [svg.getAttribute('aria-labelledby'), texts.length, Math.min(...sizes), cut.map((t) => t.textContent)];
    });
    const root = document.documentElement;
    return {scroll: [root.scrollWidth, root.clientWidth], boxes, charts};
}"""


@pytest.fixture(scope="module")
def screenshots():
    folder = ARTIFACTS / "report-page"
    folder.mkdir(parents=True, exist_ok=True)
    print(f"report page screenshots: {folder}")
    return folder


@pytest.mark.parametrize("width", [390, 768, 1280])
def test_at_every_screen_width_the_page_fits_wide_tables_scroll_in_their_box_and_chart_text_is_11_px(
    report, browser, screenshots, width
):
    page = browser.new_page(viewport={"width": width, "height": 900})
    page.goto(report.path.as_uri(), wait_until="load")
    shown = page.evaluate(LAYOUT)
    page.screenshot(path=str(screenshots / f"report-{width}.png"), full_page=True)
    page.close()
    assert shown["scroll"] == [width, width]  # no sideways scroll of the page
    assert all(0 <= left and right <= width for _, left, right, _ in shown["boxes"]), shown["boxes"]
    scrolling = {label for label, _, _, scrolls in shown["boxes"] if scrolls}
    if width == 390:  # the comparison and the sweep's grids are wider than a phone: each scrolls in its box
        assert {"Each strategy's figures", "P(reaching the goal), % by base unit and stop count"} <= scrolling
    elif width == 1280:
        assert scrolling == set()
    layout = "narrow" if width < 640 else "wide"
    assert [name.rsplit("-", 2)[-2] for name, *_ in shown["charts"]] == [layout] * 5
    for name, texts, smallest, cut in shown["charts"]:
        assert texts >= 10 and smallest >= 11, (name, smallest)
        assert cut == [], (name, cut)


# Text against what is behind it: each element's own text (and a chart's), its colour against every colour
# of the nearest background (both colours of a striped one), as WCAG computes the ratio.
CONTRAST = """() => {
    const rgb = (text) => (text.match(/[\\d.]+/g) || []).slice(0, 4).map(Number);
    const lum = ([r, g, b]) => {
        const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const backgrounds = (e) => {
        for (; e; e = e.parentElement) {
            const style = getComputedStyle(e);
            const stripes = style.backgroundImage.match(/rgba?\\([^)]*\\)/g) || [];
            const colour = rgb(style.backgroundColor);
            if (stripes.length || colour.length === 3 || colour[3] > 0) {
                return [...stripes.map(rgb), ...(colour.length === 3 || colour[3] > 0 ? [colour] : [])];
            }
        }
        return [[255, 255, 255]];
    };
    const worst = [];
    for (const e of document.querySelectorAll('body *')) {
        const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!own || e.getBoundingClientRect().width === 0 || e.closest('title')) continue;
        const inChart = e.closest('svg');
        const colour = rgb(getComputedStyle(e)[inChart ? 'fill' : 'color']);
        const behind = inChart ? backgrounds(inChart) : backgrounds(e);
        const ratio = Math.min(...behind.map((b) => {
            const [l1, l2] = [lum(colour), lum(b)].sort((x, y) => y - x);
            return (l1 + 0.05) / (l2 + 0.05);
        }));
        worst.push([ratio, e.tagName, e.textContent.trim().slice(0, 40)]);
    }
    return worst;
}"""

# The page's outline: its headings in order, its landmarks, and any visible text outside them.
OUTLINE = """() => ({
    headings: [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => Number(h.tagName[1])),
    landmarks: [...document.querySelectorAll('body > *')].map((e) => e.tagName.toLowerCase()),
    outside: [...document.querySelectorAll('body *')].filter((e) => !e.closest('header, main, footer')
        && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())).length,
    unnamed: [...document.querySelectorAll('svg, img')].filter((e) => !(e.tagName === 'IMG' ? e.alt.trim()
        : e.getAttribute('role') === 'img' && (document.getElementById(e.getAttribute('aria-labelledby')) || {})
            .textContent)).length,
})"""


@pytest.mark.parametrize("width", [390, 1280])
def test_the_page_passes_the_accessibility_checks(report, browser, width):
    from axe_playwright_python.sync_playwright import Axe

    page = browser.new_page(viewport={"width": width, "height": 900})
    page.goto(report.path.as_uri(), wait_until="load")
    found = []
    for opened in (False, True):  # each part's lines as printed, folded and unfolded
        page.evaluate(f"() => document.querySelectorAll('details').forEach((d) => d.open = {str(opened).lower()})")
        violations = Axe().run(page).response["violations"]
        found += [(rule["id"], rule["impact"], [node["target"] for node in rule["nodes"]]) for rule in violations]
        contrast = page.evaluate(CONTRAST)
        assert len(contrast) > 300  # every text of the page, the charts' too
        found += [("contrast", ratio, tag, text) for ratio, tag, text in contrast if ratio < 4.5]
    outline = page.evaluate(OUTLINE)
    page.close()
    assert found == []
    levels = outline["headings"]
    assert levels[0] == 1 and all(b - a <= 1 for a, b in zip(levels, levels[1:])), levels
    assert outline["landmarks"] == ["header", "main", "footer"] and outline["outside"] == 0
    assert outline["unnamed"] == 0  # every picture has its text alternative
