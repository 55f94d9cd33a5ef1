"""`ascendra install-ui DIR`: the installer module run on a host web folder,
and what the tool says it changed."""

import os
import pathlib
import re
import shutil
import sys

import pytest
from cli_run import cap_address_space, run

HOST_UI = pathlib.Path(__file__).resolve().parent / "fixtures" / "host_ui"
SAMPLE_HOST = HOST_UI.parents[2] / "ascendra_tools" / "sample_host"  # the host's files before an install


@pytest.fixture
def host_folder(tmp_path):
    for name in ("index.html", "scripts.js"):
        shutil.copy(SAMPLE_HOST / name, tmp_path / name)
    return tmp_path


def test_installs_into_the_folder_and_says_what_changed(tool, host_folder):
    done = tool("install-ui", host_folder)
    assert done.returncode == 0, done.stderr
    for name, expected in (("index.html", "expected_index.html"), ("scripts.js", "expected_scripts.js")):
        installed = (host_folder / name).read_text()
        assert installed == (HOST_UI / expected).read_text()
        before = (SAMPLE_HOST / name).read_text().count("\n")
        inserted = sum(int(n) for n in re.findall(r"(\d+) lines? inserted", _line_of(done.stdout, name)))
        assert inserted == installed.count("\n") - before

    again = tool("install-ui", host_folder, "--diff")
    assert again.returncode == 0
    assert again.stdout.splitlines() == ["index.html: unchanged", "scripts.js: unchanged"]


def _line_of(output, name):
    return next(line for line in output.splitlines() if line.startswith(f"{name}: "))


def test_a_missing_page_is_reported_and_the_script_still_installed(tool, host_folder):
    (host_folder / "index.html").unlink()
    done = tool("install-ui", host_folder, "--diff")
    assert done.returncode == 1, done.stderr  # not everything was installed
    assert done.stdout.splitlines()[-1].startswith("Installed only in part: index.html is not in the folder")
    assert re.search(r"^installer: An error occurred: .*index\.html", done.stdout, re.M)
    assert "index.html: not there, not changed" in done.stdout
    assert "toggleAscendraOptions" in (host_folder / "scripts.js").read_text()
    assert re.search(r"^\+.*toggleAscendraOptions\(\);$", done.stdout, re.M)  # the line-by-line diff
    assert not (host_folder / "index.html").exists()


@pytest.mark.parametrize("make", [lambda tmp: tmp / "absent", lambda tmp: tmp])
def test_a_folder_without_the_host_files_is_refused(tool, tmp_path, make):
    done = tool("install-ui", make(tmp_path))
    assert done.returncode == 2 and len(done.stderr.splitlines()) == 1
    assert list(tmp_path.iterdir()) == []


def test_without_the_anchor_lines_nothing_is_installed_and_it_says_so(tool, tmp_path):
    page, script = "<html>\n</html>\n", "// no strategies\n"
    (tmp_path / "index.html").write_text(page)
    (tmp_path / "scripts.js").write_text(script)
    done = tool("install-ui", tmp_path)
    assert done.returncode == 1
    assert done.stdout.count("not found in file. Code not added.") == 4
    assert done.stdout.splitlines()[-1].startswith("Nothing was installed: ")
    assert (tmp_path / "index.html").read_text() == page and (tmp_path / "scripts.js").read_text() == script


def test_with_some_anchor_lines_missing_it_says_it_installed_in_part(tool, host_folder):
    page = host_folder / "index.html"
    page.write_text(page.read_text().replace('<option value="Velkaris">', '<option value="Other">'))
    done = tool("install-ui", host_folder)
    assert done.returncode == 1
    assert done.stdout.splitlines()[-1].startswith("Installed only in part")


def test_uninstall_restores_the_original_bytes_and_a_second_run_changes_nothing(tool, host_folder):
    original = {name: (SAMPLE_HOST / name).read_bytes() for name in ("index.html", "scripts.js")}
    assert tool("install-ui", host_folder).returncode == 0

    done = tool("uninstall-ui", host_folder)
    assert done.returncode == 0, done.stderr
    assert re.search(r"^index\.html: 1 line removed after line 30; 16 lines removed after line \d+ ", done.stdout, re.M)
    for name, content in original.items():
        assert (host_folder / name).read_bytes() == content

    again = tool("uninstall-ui", host_folder)
    assert again.returncode == 0
    assert again.stdout.splitlines() == [
        "index.html: unchanged",
        "scripts.js: unchanged",
        "Nothing to remove: the strategy is not installed here.",
    ]
    for name, content in original.items():
        assert (host_folder / name).read_bytes() == content


def test_uninstall_keeps_the_users_own_lines_around_the_blocks(tool, host_folder):
    assert tool("install-ui", host_folder).returncode == 0
    page = host_folder / "index.html"
    page.write_text(page.read_text() + "<!-- the user's own line -->\n")
    assert tool("uninstall-ui", host_folder).returncode == 0
    assert page.read_text() == (SAMPLE_HOST / "index.html").read_text() + "<!-- the user's own line -->\n"


def test_a_sample_host_folder_is_written_and_installed(tool, tmp_path):
    folder = tmp_path / "host"
    done = tool("install-ui", "--sample", folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == f"Sample host folder written: {folder.resolve()}"
    for name, expected in (("index.html", "expected_index.html"), ("scripts.js", "expected_scripts.js")):
        assert (folder / name).read_text() == (HOST_UI / expected).read_text()
    refused = tool("install-ui", "--sample", folder)
    assert refused.returncode == 2 and "already holds host files" in refused.stderr


def test_uninstall_does_each_file_and_names_the_one_it_cannot_read(tool, host_folder):
    """A page that is not UTF-8 text is left as it is and named with the
    reason; the script is still uninstalled, and the exit code says not
    everything was done."""
    assert tool("install-ui", host_folder).returncode == 0
    page = host_folder / "index.html"
    page.write_bytes(page.read_bytes() + b"<p>caf\xe9</p>\n")  # Latin-1, not UTF-8
    kept = page.read_bytes()
    done = tool("uninstall-ui", host_folder)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines() == [
        "index.html: not changed: not text the installer reads: 'utf-8' codec can't decode byte 0xe9 in position "
        f"{len(kept) - 6}: invalid continuation byte",
        "scripts.js: 1 line removed after line 4; 39 lines removed after line 50 (now 49 lines, was 89)",
        "Not everything was removed: a file not changed above was left as it was.",
    ]
    assert page.read_bytes() == kept
    assert (host_folder / "scripts.js").read_bytes() == (SAMPLE_HOST / "scripts.js").read_bytes()


@pytest.mark.skipif(sys.platform == "win32", reason="resource limits")
def test_a_large_page_of_equal_lines_is_described_in_one_pass(host_folder):
    """8 MB of equal lines: a general diff took minutes and a gigabyte to say
    what the installer changed in a fraction of a second. A child process
    with a time limit and (outside the sanitizer build) a memory cap."""
    page = host_folder / "index.html"
    text = page.read_text()
    body = text.index("</body>")
    page.write_text(text[:body] + "<p>the same line</p>\n" * 400_000 + text[body:])
    original = page.read_bytes()
    capped = {} if os.environ.get("ASCENDRA_SANITIZED") else {"preexec_fn": cap_address_space}
    installed = run("install-ui", host_folder, "--diff", timeout=120, **capped)
    assert installed.returncode == 0, installed.stderr
    lines = installed.stdout.splitlines()
    assert (
        lines[0]
        == "index.html: 1 line inserted after line 30; 16 lines inserted after line 40 (now 400073 lines, was 400056)"
    )
    assert [line for line in lines if line.startswith("@@")][:2] == ["@@ -28,6 +28,7 @@", "@@ -38,6 +39,22 @@"]
    removed = run("uninstall-ui", host_folder, timeout=120, **capped)
    assert removed.returncode == 0, removed.stderr
    assert removed.stdout.splitlines()[0].startswith("index.html: 1 line removed after line 30; 16 lines removed")
    assert page.read_bytes() == original
