"""The page of `ascendra app` in Chromium, as a user works it: it loads
without a console error and fetches nothing but from its server; typing a
base unit updates P(goal) to the figure `ascendra odds --json` gives; a bad
value shows its message beside its field and keeps the figures; a click on
a heat map's cell sets the base unit and stop count; the comparison lists
every line compare gives; the module's estimate comes on request, and a
change cancels it; the saved page is the report page; at 390 and 1280 px
nothing scrolls sideways (screenshots in test-artifacts/app-page/); axe-core
finds no serious or critical violation."""

import pathlib

import pytest
from app_server import Server
from system_oracle import NAMES as SYSTEM_NAMES

from ascendra_tools.cli.render import exact_percent, percent

playwright_sync = pytest.importorskip("playwright.sync_api")

ROOT = pathlib.Path(__file__).resolve().parent.parent
ARTIFACTS = ROOT / "test-artifacts" / "app-page"
UPDATED = "() => /^(Updated|Every figure|Not updated|Cancelled)/.test(document.getElementById('status').textContent)"
DRAWN = "() => document.querySelectorAll('.picture-slot').length === 0"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    started = Server(tmp_path_factory.mktemp("app"))
    yield started
    started.stop()


@pytest.fixture(scope="module")
def browser():
    from test_setup_browser import chromium_executable

    with playwright_sync.sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=chromium_executable(), headless=True)
        yield launched
        launched.close()


class Opened:
    """A page opened at the printed address, with what it logged and fetched."""

    def __init__(self, browser, server, width: int) -> None:
        self.context = browser.new_context(viewport={"width": width, "height": 900}, accept_downloads=True)
        self.page = self.context.new_page()
        self.console, self.errors, self.requests = [], [], []
        self.page.on("console", lambda message: self.console.append((message.type, message.text)))
        self.page.on("pageerror", lambda error: self.errors.append(str(error)))
        self.page.on("request", lambda request: self.requests.append(request.url))
        self.page.goto(server.address)
        self.page.wait_for_function(UPDATED)
        self.page.wait_for_function(DRAWN)

    def type_into(self, field: str, text: str) -> str:
        """`text` typed into a field as a user types it (each key an input), the status once it is answered."""
        self.page.fill(f"#field-{field}", "")
        self.page.wait_for_function(UPDATED)
        self.page.type(f"#field-{field}", text)
        self.page.wait_for_function(UPDATED)
        return self.page.inner_text("#status")

    def texts(self, selector: str) -> list[str]:
        return self.page.eval_on_selector_all(selector, "(found) => found.map((e) => e.textContent)")

    def close(self) -> None:
        self.context.close()


@pytest.fixture
def opened(browser, server):
    made = Opened(browser, server, 1100)
    yield made
    made.close()
    assert made.errors == []


def p_goal_texts(opened) -> list[str]:
    return opened.texts('[data-json="odds.exact.percentage"][data-unit="percent"]')


def test_the_page_loads_clean_and_fetches_only_from_its_server(browser, server):
    made = Opened(browser, server, 1100)
    made.close()
    assert made.errors == [] and [text for kind, text in made.console if kind in ("error", "warning")] == []
    own = f"http://{server.host}/"
    assert made.requests and [url for url in made.requests if not url.startswith((own, "data:"))] == []
    assert {url.removeprefix(own) for url in made.requests} >= {"", "static/app.js", "api/figures", "api/pictures"}


def test_typing_a_base_unit_updates_p_goal_to_the_odds_figure(opened, tool):
    assert opened.type_into("base_unit", "2.5").startswith("Updated in")
    odds, _ = tool.json("odds", "--base-unit", "2.5")
    # In the answer's sentence and in the figures' table, as the renderer writes it.
    assert p_goal_texts(opened) == [exact_percent(odds["exact"]["percentage"])] * 2
    per_100 = opened.texts('[data-json="odds.exact.percentage"][data-unit="per-100"]')
    assert per_100 == [str(round(odds["exact"]["percentage"]))]


def test_a_bad_value_shows_its_message_beside_the_field_and_keeps_the_figures(opened):
    shown = p_goal_texts(opened)
    assert opened.type_into("base_unit", "abc").startswith("Not updated")
    assert opened.page.inner_text("#error-base_unit") == "not a number: 'abc'"
    assert opened.page.get_attribute("#field-base_unit", "aria-invalid") == "true"
    assert p_goal_texts(opened) == shown
    opened.page.fill("#field-base_unit", "5")
    assert opened.type_into("bankroll", "10").startswith("Not updated")  # a check across settings
    said = opened.page.inner_text("#error-bankroll")
    assert said == "the bankroll 10 is below one loss limit 50: no session could start"
    assert opened.page.inner_text("#error-base_unit") == "" and p_goal_texts(opened) == shown
    assert opened.type_into("bankroll", "100").startswith("Updated")
    assert opened.page.inner_text("#error-bankroll") == ""


def _cell(server, base_unit, stop) -> int:
    cells = server.post("/api/figures", "cells", settings={}).json()["answer"]["sweep"]["cells"]
    return next(i for i, cell in enumerate(cells) if (cell["base_unit"], cell["stop"]) == (base_unit, stop))


def test_a_click_on_a_heat_map_cell_sets_its_base_unit_and_stop_count(opened, server, tool):
    button = f'#sweep button.cell[data-cell="{_cell(server, 2, 5)}"]'
    assert opened.page.get_attribute(button, "aria-label").endswith("set base unit $2.00 and stop count 5")
    opened.page.click(button)
    opened.page.wait_for_function(UPDATED)
    values = [opened.page.input_value(f"#field-{name}") for name in ("base_unit", "stop")]
    assert values == ["2", "5"]
    odds, _ = tool.json("odds", "--base-unit", "2", "--stop", "5")
    assert p_goal_texts(opened) == [exact_percent(odds["exact"]["percentage"])] * 2
    assert opened.texts("#sweep td.yours [data-json]") and opened.page.evaluate(
        "() => document.activeElement.matches('#sweep button.cell')"
    )  # the clicked cell keeps the focus, now outlined as the settings' own
    # From the keyboard too.
    opened.page.focus(f'#sweep button.cell[data-cell="{_cell(server, 1, 2)}"]')
    opened.page.keyboard.press("Enter")
    opened.page.wait_for_function(UPDATED)
    assert [opened.page.input_value(f"#field-{name}") for name in ("base_unit", "stop")] == ["1", "2"]


def test_the_comparison_lists_every_line_compare_gives(opened, tool):
    def lines():
        return [text.strip() for text in opened.texts("#compare tbody th")]

    compare, _ = tool.json("compare")
    assert len(lines()) == len(compare["strategies"]) == 11
    assert lines()[:5] == [
        "Ascendra (this strategy)",
        "Ascendra, quitting at goal",
        "flat betting",
        "loss doubling",
        "bold play",
    ]
    for unchecked in ("ascendra-quit", "labouchere"):
        opened.page.uncheck(f"#system-{unchecked}")
        opened.page.wait_for_function(UPDATED)
    compare, _ = tool.json(
        "compare", "--systems", ",".join(n for n in SYSTEM_NAMES if n not in ("ascendra-quit", "labouchere"))
    )
    assert len(lines()) == len(compare["strategies"]) == 9 and "Labouchère" not in lines()


def test_the_estimate_runs_on_request_and_a_change_cancels_it(opened, tool):
    opened.page.fill("#field-seed", "3")
    opened.page.wait_for_function(UPDATED)
    assert opened.texts('[data-json="odds.percentage"]') == []  # not run yet
    opened.page.click("#full")
    assert opened.page.inner_text("#status").startswith("Running the module's estimate and the checks")
    opened.page.wait_for_function(UPDATED, timeout=60000)
    assert opened.page.inner_text("#status").startswith("Every figure")
    odds, _ = tool.json("odds", "--seed", "3")
    assert opened.texts('#answer [data-json="odds.percentage"]') == [percent(odds["percentage"], 2)]
    # A change while it runs: the newer figures, without the estimate.
    opened.page.evaluate(
        """() => {
            document.getElementById('full').click();
            const stop = document.getElementById('field-stop');
            stop.value = '4';
            stop.dispatchEvent(new Event('input', {bubbles: true}));
        }"""
    )
    opened.page.wait_for_function(UPDATED)
    assert opened.page.inner_text("#status").startswith("Updated")
    assert opened.texts('[data-json="odds.percentage"]') == []
    assert "stop after 4 wins in a row" in opened.page.inner_text("#settings")


def test_save_this_page_downloads_the_report_page(opened, tool, tmp_path):
    opened.page.fill("#field-seed", "3")
    opened.page.wait_for_function(UPDATED)
    with opened.page.expect_download(timeout=60000) as download:
        opened.page.click("#save")
    saved = tmp_path / "saved.html"
    download.value.save_as(saved)
    assert download.value.suggested_filename == "report.html"
    answer, _ = tool.json("report", "--seed", "3", "--out", tmp_path / "report")
    assert saved.read_text(encoding="utf-8") == pathlib.Path(answer["page"]).read_text(encoding="utf-8")


# What the page shows at one width: its scroll width, where the form and the answer are, the charts shown.
LAYOUT = """() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const shown = [...document.querySelectorAll('svg.chart')].filter((svg) => svg.getBoundingClientRect().width > 0);
    return {
        scroll: [document.documentElement.scrollWidth, document.documentElement.clientWidth],
        form: [box('#form').left, box('#form').right, box('#form').bottom],
        answer: [box('#answer').left, box('#answer').top],
        charts: shown.map((svg) => svg.classList.contains('narrow') ? 'narrow' : 'wide'),
        fields: [...document.querySelectorAll('#form input, #form select')].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.left < 0 || r.right > document.documentElement.clientWidth;
        }).length,
    };
}"""


@pytest.mark.parametrize("width", [390, 1280])
def test_at_390_and_1280_px_nothing_scrolls_sideways(browser, server, width):
    made = Opened(browser, server, width)
    shown = made.page.evaluate(LAYOUT)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    made.page.screenshot(path=str(ARTIFACTS / f"app-{width}.png"), full_page=True)
    made.close()
    assert shown["scroll"] == [width, width] and shown["fields"] == 0
    if width == 390:  # the form above the figures, the charts drawn for a phone
        assert shown["form"][2] <= shown["answer"][1] and shown["charts"] == ["narrow"] * 5
    else:  # the form beside them
        assert shown["form"][1] <= shown["answer"][0] and shown["charts"] == ["wide"] * 5


@pytest.mark.parametrize("width", [390, 1280])
def test_axe_finds_no_serious_or_critical_violation(browser, server, width):
    from axe_playwright_python.sync_playwright import Axe

    made = Opened(browser, server, width)
    found = []
    for live in (False, True):  # the table's rules off and on, every part's lines folded and unfolded
        if live:
            made.page.check("#field-live")
            made.page.wait_for_function(UPDATED)
            made.page.wait_for_function(DRAWN)
            made.page.evaluate("() => document.querySelectorAll('details').forEach((d) => d.open = true)")
        violations = Axe().run(made.page).response["violations"]
        found += [
            (rule["id"], rule["impact"], [node["target"] for node in rule["nodes"]])
            for rule in violations
            if rule["impact"] in ("serious", "critical")
        ]
    made.close()
    assert found == []
