"""The installed page in a real browser: choosing the strategy shows its panel
and takes the profit goal out of the form; the page's own validation holds
the submit until the panel is filled in."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from conftest import subprocess_env

playwright_sync = pytest.importorskip("playwright.sync_api")

ROOT = pathlib.Path(__file__).resolve().parent.parent
HOST_UI = ROOT / "tests" / "fixtures" / "host_ui"
SAMPLE_HOST = ROOT / "ascendra_tools" / "sample_host"  # the host's files before an install
ARTIFACTS = ROOT / "test-artifacts"


def chromium_executable():
    found = shutil.which("chromium") or shutil.which("chromium-browser")
    if found is None:
        message = "chromium is not installed (the test command's set-up installs it)"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    return found


@pytest.fixture(scope="module")
def installed_page(tmp_path_factory):
    """The host's page and script after an installation by import."""
    folder = tmp_path_factory.mktemp("host")
    library = pathlib.Path(importlib.util.find_spec("Ascendra_Setup").origin)  # found, not imported
    shutil.copy(library, folder / library.name)
    for name in ("index.html", "scripts.js"):
        shutil.copy(SAMPLE_HOST / name, folder / name)
    subprocess.run(
        [sys.executable, "-c", f"import sys; sys.path.insert(0, {str(folder)!r}); import Ascendra_Setup"],
        check=True,
        env=subprocess_env(),
        cwd=folder,
        timeout=120,
    )
    assert (folder / "index.html").read_text() == (HOST_UI / "expected_index.html").read_text()
    assert (folder / "scripts.js").read_text() == (HOST_UI / "expected_scripts.js").read_text()
    return folder / "index.html"


@pytest.fixture(scope="module")
def browser():
    executable = chromium_executable()
    with playwright_sync.sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=executable, headless=True)
        yield launched
        launched.close()


@pytest.fixture
def page(browser, installed_page):
    opened = browser.new_page(viewport={"width": 900, "height": 760})
    errors = []
    opened.on("pageerror", errors.append)
    opened.goto(installed_page.as_uri())
    yield opened
    opened.close()
    assert errors == []


def state(page):
    """What a user sees and what the form's validation uses, in one look."""
    return page.evaluate("""() => {
        const byId = (id) => document.getElementById(id);
        const shown = (id) => getComputedStyle(byId(id)).display !== 'none';
        const goal = byId('goal');
        return {
            panel: shown('ascendra_container'),
            stop_panel: shown('ascendra_stop_wins_container'),
            option_required: byId('option_menu_ascendra').required,
            stop_required: byId('ascendra_stop_wins').required,
            option: byId('option_menu_ascendra').value,
            stop: byId('ascendra_stop_wins').value,
            goal: goal.value,
            goal_read_only: goal.readOnly,
            goal_required: goal.required,
            goal_background: goal.style.backgroundColor,
            goal_cursor: goal.style.cursor,
        };
    }""")


ASCENDRA_CHOSEN = {
    "panel": True,
    "stop_panel": True,
    "option_required": True,
    "stop_required": True,
    "goal": "0",
    "goal_read_only": True,
    "goal_required": False,
    "goal_background": "rgb(238, 238, 238)",
    "goal_cursor": "not-allowed",
}
ANOTHER_CHOSEN = {
    "panel": False,
    "stop_panel": False,
    "option_required": False,
    "stop_required": False,
    "option": "",
    "stop": "",
    "goal": "",
    "goal_read_only": False,
    "goal_required": True,
    "goal_background": "",
    "goal_cursor": "",
}


def submitted(page):
    return page.evaluate("() => window.savedForms || []")


def test_the_panel_starts_hidden_and_offers_the_six_options(page):
    assert state(page)["panel"] is False and state(page)["stop_panel"] is False
    options = page.eval_on_selector_all(
        "#option_menu_ascendra option", "els => els.map(o => [o.value, o.textContent, o.disabled])"
    )
    assert options == [["", "Select a Ascendra option:", True]] + [
        [f"Ascendra on {bet}", f"Ascendra on {bet}", False] for bet in ("Red", "Black", "1-18", "19-36", "Even", "Odd")
    ]
    assert page.locator("#option_menu_strategy option[value=Ascendra]").text_content() == "Ascendra"


def test_choosing_the_strategy_shows_the_panel_and_fixes_the_goal(page):
    page.fill("#goal", "250")
    page.select_option("#option_menu_strategy", "Ascendra")
    assert {k: v for k, v in state(page).items() if k in ASCENDRA_CHOSEN} == ASCENDRA_CHOSEN
    page.select_option("#option_menu_ascendra", "Ascendra on Even")
    page.fill("#ascendra_stop_wins", "4")
    ARTIFACTS.mkdir(exist_ok=True)
    page.locator("#settings_form").screenshot(path=str(ARTIFACTS / "installed_panel.png"))


def test_choosing_another_strategy_hides_and_empties_the_panel_and_restores_the_goal(page):
    page.select_option("#option_menu_strategy", "Ascendra")
    page.select_option("#option_menu_ascendra", "Ascendra on Red")
    page.fill("#ascendra_stop_wins", "3")
    page.select_option("#option_menu_strategy", "Kovrane")
    assert state(page) == ANOTHER_CHOSEN
    page.fill("#goal", "90")
    assert page.locator("#goal").input_value() == "90"  # editable again
    # the second branch runs for every other strategy, so the goal empties again
    page.select_option("#option_menu_strategy", "DorvelMira")
    assert state(page) == ANOTHER_CHOSEN


@pytest.mark.parametrize(
    "option, stop, invalid",
    [
        (None, "3", ["option_menu_ascendra"]),  # still on the disabled first option
        ("Ascendra on 1-18", "", ["ascendra_stop_wins"]),
        ("Ascendra on 1-18", "0", ["ascendra_stop_wins"]),
        ("Ascendra on 1-18", "-2", ["ascendra_stop_wins"]),
        ("Ascendra on 1-18", "2.5", ["ascendra_stop_wins"]),  # not a whole number
    ],
)
def test_the_page_refuses_the_submit_until_the_panel_is_filled_in(page, option, stop, invalid):
    page.select_option("#option_menu_strategy", "Ascendra")
    page.fill("#max_loss", "100")
    if option is not None:
        page.select_option("#option_menu_ascendra", option)
    page.fill("#ascendra_stop_wins", stop)
    page.click("#start")
    assert submitted(page) == []
    assert page.eval_on_selector_all("#settings_form [name]:invalid", "els => els.map(e => e.id)") == invalid


def test_a_filled_in_panel_submits_the_fields_the_strategy_reads(page):
    page.select_option("#option_menu_strategy", "Ascendra")
    page.fill("#max_loss", "100")
    page.select_option("#option_menu_ascendra", "Ascendra on 19-36")
    page.fill("#ascendra_stop_wins", "1")
    page.click("#start")
    [form] = submitted(page)
    assert form["option_menu_ascendra"] == "Ascendra on 19-36"
    assert form["ascendra_stop_wins"] == "1"
    assert form["goal"] == "0" and form["option_menu_strategy"] == "Ascendra"
