"""How fast `ascendra app` answers, side by side in one run: the time from
`ascendra app` started to its first page served, beside `ascendra --help`
and a bare interpreter, against its 1.5 s budget; and, in Chromium, the
time from a field's change on the README's defaults to the updated figures
on the page (the input event to the frame after the page's parts are
replaced), field by field, each change to a value not asked for before in
the run, against its 250 ms budget and beside `ascendra report --json
--check 0` on the same settings in this process (the same figures, the
module's estimate included). This prints figures; it checks nothing. Run
it with the installed modules and the test extra (playwright):

    python bench/app_speed.py [--repeats N]
"""

import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SCRIPTS = os.path.dirname(sys.executable)
ASCENDRA = shutil.which("ascendra", path=SCRIPTS)
# Each field with the values it is changed to, one a repeat: never one it had before, so nothing is kept for it.
CHANGES = {
    "stop count": ("stop", "--stop", ["4", "5", "6", "7", "8", "2", "1"]),
    "base unit (a candidate)": ("base_unit", "--base-unit", ["2", "1", "10", "0.5"]),
    "base unit (a new row of the sweep)": ("base_unit", "--base-unit", ["2.5", "3.5", "4.5", "6", "7", "8", "9"]),
    "bet option": ("option", "--option", ["Ascendra on Black", "Ascendra on Even", "Ascendra on Odd"]),
    "sessions": ("sessions", "--sessions", ["31", "32", "33", "34", "35", "36", "37"]),
    "initial balance (every cell anew)": ("initial_balance", "--initial-balance", ["101", "102", "103", "104", "105"]),
}
MEASURE = """async ([field, value]) => {
    const input = document.getElementById('field-' + field);
    const done = new Promise((resolve) => document.addEventListener('ascendra-updated',
        () => requestAnimationFrame(() => resolve(performance.now() - started)), {once: true}));
    const started = performance.now();
    input.value = value;
    input.dispatchEvent(new Event(input.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));
    return await done;
}"""


def started_app(folder):
    """`ascendra app` started: the child, and the seconds to its first page served."""
    import http.cookiejar

    start = time.perf_counter()
    child = subprocess.Popen(
        [ASCENDRA, "app", "--no-browser"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=folder
    )
    try:
        address = child.stdout.readline().split(": ", 1)[1].strip()
        # The printed address, as a browser opens it: its cookie kept for the page it is sent on to.
        browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        browser.open(address, timeout=30).read()
    except BaseException:
        stopped(child)
        raise
    return child, address, time.perf_counter() - start


def stopped(child):
    import signal

    child.send_signal(signal.SIGINT)
    child.communicate(timeout=30)


def seconds_of(argv, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(argv, capture_output=True, check=True)
        times.append(time.perf_counter() - start)
    return min(times)


def start_up(repeats):
    with tempfile.TemporaryDirectory() as folder:
        firsts = []
        for _ in range(repeats):
            child, _, seconds = started_app(folder)
            stopped(child)
            firsts.append(seconds)
    bare = seconds_of([sys.executable, "-c", "pass"], repeats)
    helped = seconds_of([ASCENDRA, "--help"], repeats)
    first = statistics.median(firsts)
    print("start to the first page served (the printed address fetched):")
    print(f"  python -c pass        {bare * 1e3:8.1f} ms")
    print(f"  ascendra --help       {helped * 1e3:8.1f} ms")
    print(
        f"  ascendra app          {first * 1e3:8.1f} ms median of {repeats} (worst {max(firsts) * 1e3:.1f}); "
        f"{first / 1.5:.2f} x the 1.5 s budget, {first / helped:.1f} x --help"
    )


def report_seconds(option, value):
    from ascendra_tools.cli import main

    with tempfile.TemporaryDirectory() as folder, open(os.devnull, "w") as devnull:
        with contextlib.redirect_stdout(devnull):
            start = time.perf_counter()
            main(["report", "--json", "--check", "0", "--out", folder, f"{option}={value}"])
            return time.perf_counter() - start


def changes(repeats):
    from playwright.sync_api import sync_playwright

    executable = shutil.which("chromium") or shutil.which("chromium-browser")
    with tempfile.TemporaryDirectory() as folder, sync_playwright() as playwright:
        child, address, _ = started_app(folder)
        try:
            browser = playwright.chromium.launch(executable_path=executable, headless=True)
            page = browser.new_page(viewport={"width": 1280, "height": 900})
            page.goto(address)
            page.wait_for_selector("#odds [data-json]")
            page.wait_for_function("() => document.querySelectorAll('.picture-slot').length === 0")
            print("\na field's change to the updated figures on the page (the defaults otherwise):")
            print(f"  {'field':<36} {'median':>8} {'worst':>8} {'budget':>7} {'report --json':>14} {'ratio':>6}")
            for name, (field, option, values) in CHANGES.items():
                times = []
                for value in values[:repeats]:
                    times.append(page.evaluate(MEASURE, [field, value]) / 1e3)
                    page.wait_for_function("() => document.querySelectorAll('.picture-slot').length === 0")
                default = page.evaluate("(field) => document.getElementById('field-' + field).defaultValue", field)
                if field == "option":
                    default = "Ascendra on Red"
                page.evaluate(MEASURE, [field, default])  # back to the defaults for the next field
                cli = report_seconds(option, values[0])
                middle = statistics.median(times)
                print(
                    f"  {name:<36} {middle * 1e3:6.1f}ms {max(times) * 1e3:6.1f}ms {middle / 0.25:6.2f}x "
                    f"{cli * 1e3:12.1f}ms {middle / cli:6.3f}"
                )
            browser.close()
        finally:
            stopped(child)


def main_() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    repeats = parser.parse_args().repeats
    start_up(repeats)
    changes(repeats)


if __name__ == "__main__":
    main_()
