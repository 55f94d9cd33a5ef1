"""The tool's folders and what each may import, as ARCHITECTURE.md draws
them: every folder has its row, and every import of every Python file (read
with ast, the ones inside functions too) is one that its row allows."""

import ast
import pathlib
import re
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROW = re.compile(r"^\| `(?P<folder>[\w/]+)/` \|.*\| (?P<imports>[^|]*) \|$")
STANDARD_LIBRARY = "the standard library"


def folder_rules() -> dict[str, tuple[frozenset[str], bool]]:
    """Folder -> (the packages and modules it may import, whether the
    standard library too), from the table in ARCHITECTURE.md."""
    text = (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8")
    section = text.split("## The tool, folder by folder", 1)[1].split("Rules across layers:", 1)[0]
    rules = {}
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            imports = match["imports"].split("(", 1)[0]  # a note in brackets names no Python imports
            rules[match["folder"]] = (frozenset(re.findall(r"`([\w.]+)`", imports)), STANDARD_LIBRARY in imports)
    return rules


RULES = folder_rules()


def tool_folders() -> set[str]:
    folders = {"ascendra_tools", "simulated_host"}
    folders |= {
        str(path.relative_to(ROOT))
        for path in (ROOT / "ascendra_tools").rglob("*")
        if path.is_dir() and "__pycache__" not in path.parts
    }
    return folders


def imports_of(source: str, package: str) -> list[tuple[int, str]]:
    """Every module a source imports, absolute, with its line; `package` is
    the dotted package the file lives in, for relative imports."""
    found = []
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            found += [(node.lineno, alias.name) for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")[: len(package.split(".")) - node.level + 1]
                name = ".".join(base + ([node.module] if node.module else []))
            else:
                name = node.module
            found.append((node.lineno, name))
    return found


def allowed(name: str, rule: tuple[frozenset[str], bool]) -> bool:
    names, standard = rule
    if any(name == allowed or name.startswith(f"{allowed}.") for allowed in names):
        return True
    return standard and name.split(".")[0] in sys.stdlib_module_names


def offending(source: str, folder: str) -> list[str]:
    package = folder.replace("/", ".")
    rule = RULES[folder]
    return [f"{line}: {name}" for line, name in imports_of(source, package) if not allowed(name, rule)]


def test_every_tool_folder_has_its_row_and_every_row_its_folder():
    assert set(RULES) == tool_folders()


@pytest.mark.parametrize("folder", sorted(RULES))
def test_every_import_is_one_that_its_folders_row_allows(folder):
    bad = []
    for path in sorted((ROOT / folder).glob("*.py")):
        bad += [f"{path.relative_to(ROOT)}:{where}" for where in offending(path.read_text(encoding="utf-8"), folder)]
    assert bad == []


@pytest.mark.parametrize(
    "folder, source, ok",
    [
        ("ascendra_tools/exact", "import json\nfrom ascendra_tools.exact import rules", True),
        ("ascendra_tools/exact", "from ascendra_tools.cli.render import money", False),
        ("ascendra_tools/exact", "def draw():\n    import matplotlib", False),  # inside a function too
        ("ascendra_tools/host", "from ..cli import render", False),  # relative, resolved to ascendra_tools.cli
        ("ascendra_tools/host", "from . import session\nfrom ..exact import rules", True),
        ("ascendra_tools/cli/commands", "from ..render import Note\nfrom ascendra_tools.host import followed", True),
        ("ascendra_tools/cli/commands", "import matplotlib.pyplot", False),  # pictures are the renderer's
        ("ascendra_tools", "import os", False),
    ],
)
def test_the_import_rule_sees_its_cases(folder, source, ok):
    assert (offending(source, folder) == []) is ok
