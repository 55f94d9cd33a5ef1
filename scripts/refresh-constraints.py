"""Moves the pins of constraints.txt to the newest releases that pyproject.toml
allows: every package of the extras (test, demo, app) and of the lint group,
the packages they need in turn, the build backend with its own, and pip.
Run it with Python 3.12, then the whole suite, and commit both:

    python3.12 scripts/refresh-constraints.py && bash scripts/test.sh

The resolution runs in a throwaway virtual environment with the newest pip,
as pip resolves for a fresh clone; nothing installed anywhere is changed.
"""

import json
import os
import pathlib
import platform
import re
import subprocess
import sys
import tempfile
import tomllib
import venv

ROOT = pathlib.Path(__file__).resolve().parent.parent
TARGET = ROOT / "constraints.txt"
# The build backend adds CMake and Ninja to its build environment where the
# machine has none: pinned too, for such a machine.
BUILD_TOOLS = ["cmake", "ninja"]


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def main():
    if sys.version_info[:2] != (3, 12):
        sys.exit("run this with Python 3.12, the project's: the pins are resolved for the running Python")
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    extras = ",".join(project["project"]["optional-dependencies"])
    groups = list(project.get("dependency-groups", {}))
    backend = project["build-system"]["requires"]
    # Only this resolution counts, not the pins of an earlier one.
    env = {name: value for name, value in os.environ.items() if name not in ("PIP_CONSTRAINT", "PIP_BUILD_CONSTRAINT")}
    with tempfile.TemporaryDirectory(prefix="refresh-constraints-") as folder:
        python = pathlib.Path(folder) / "venv" / "bin" / "python"
        venv.create(python.parent.parent, with_pip=True)
        pip = [str(python), "-m", "pip", "--disable-pip-version-check", "--quiet"]
        subprocess.run([*pip, "install", "--upgrade", "pip"], check=True, env=env)
        report = pathlib.Path(folder) / "report.json"
        subprocess.run(
            [*pip, "install", "--dry-run", "--ignore-installed", "--report", str(report), f".[{extras}]"]
            + [argument for group in groups for argument in ("--group", group)]
            + [*backend, *BUILD_TOOLS, "pip"],
            check=True,
            cwd=ROOT,
            env=env,
        )
        chosen = json.loads(report.read_text())["install"]
    name = project["project"]["name"]
    pins = sorted(
        (normalized(item["metadata"]["name"]), item["metadata"]["version"])
        for item in chosen
        if normalized(item["metadata"]["name"]) != normalized(name)
    )
    header = [
        "# Every package that the test, demo and app extras and the lint group of",
        "# pyproject.toml need, the packages they need in turn, the build backend",
        "# with its own, and pip: the versions tested. The scripts install from",
        "# here only (scripts/setup-env.sh); scripts/refresh-constraints.py moves",
        f"# the pins. Resolved for Python 3.12 on {platform.system()} {platform.machine()}: a package",
        "# needed only elsewhere is not pinned.",
    ]
    TARGET.write_text("\n".join(header + [f"{pin}=={version}" for pin, version in pins]) + "\n")
    print(f"{TARGET.name}: {len(pins)} packages pinned")


if __name__ == "__main__":
    main()
