"""`ascendra install-ui DIR`: the installer module run on a host web folder,
and what the tool says it changed."""

import pathlib
import re
import shutil

import pytest

from cli_run import run

HOST_UI = pathlib.Path(__file__).resolve().parent / "fixtures" / "host_ui"


@pytest.fixture
def host_folder(tmp_path):
    for name in ("index.html", "scripts.js"):
        shutil.copy(HOST_UI / name, tmp_path / name)
    return tmp_path


def test_installs_into_the_folder_and_says_what_changed(host_folder):
    done = run("install-ui", host_folder)
    assert done.returncode == 0, done.stderr
    for name, expected in (("index.html", "expected_index.html"), ("scripts.js", "expected_scripts.js")):
        installed = (host_folder / name).read_text()
        assert installed == (HOST_UI / expected).read_text()
        before = (HOST_UI / name).read_text().count("\n")
        inserted = sum(int(n) for n in re.findall(r"(\d+) lines? inserted", _line_of(done.stdout, name)))
        assert inserted == installed.count("\n") - before

    again = run("install-ui", host_folder, "--diff")
    assert again.returncode == 0
    assert again.stdout.splitlines() == ["index.html: unchanged", "scripts.js: unchanged"]


def _line_of(output, name):
    return next(line for line in output.splitlines() if line.startswith(f"{name}: "))


def test_a_missing_page_is_reported_and_the_script_still_installed(host_folder):
    (host_folder / "index.html").unlink()
    done = run("install-ui", host_folder, "--diff")
    assert done.returncode == 0, done.stderr
    assert re.search(r"^installer: An error occurred: .*index\.html", done.stdout, re.M)
    assert "index.html: not there, not changed" in done.stdout
    assert "toggleAscendraOptions" in (host_folder / "scripts.js").read_text()
    assert re.search(r"^\+.*toggleAscendraOptions\(\);$", done.stdout, re.M)  # the line-by-line diff
    assert not (host_folder / "index.html").exists()


@pytest.mark.parametrize("make", [lambda tmp: tmp / "absent", lambda tmp: tmp])
def test_a_folder_without_the_host_files_is_refused(tmp_path, make):
    done = run("install-ui", make(tmp_path))
    assert done.returncode == 2 and len(done.stderr.splitlines()) == 1
    assert list(tmp_path.iterdir()) == []
