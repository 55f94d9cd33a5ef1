"""The tool's folders and what each may import, as ARCHITECTURE.md draws
them: every folder has its row, every import of every Python file (read
with ast, the ones inside functions too) is one that its row allows, and no
module of the tool imports itself through others."""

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


def module_name(path: pathlib.Path, root: pathlib.Path = ROOT) -> str:
    """The dotted name of a source under `root`; a package's by its folder."""
    parts = path.relative_to(root).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def import_graph(sources: dict[str, tuple[str, bool]]) -> dict[str, set[str]]:
    """Module -> the modules among `sources` it imports (module name ->
    (source, whether a package)). `from package import name` imports the
    submodule when there is one, else the package itself; a submodule's own
    import of its parent package is Python's and no edge."""
    graph = {}
    for name, (source, is_package) in sources.items():
        package = name if is_package else name.rpartition(".")[0]
        found = set()
        for node in ast.walk(ast.parse(source)):
            if isinstance(node, ast.Import):
                found |= {alias.name for alias in node.names}
            elif isinstance(node, ast.ImportFrom):
                base = imports_of(ast.unparse(node), package)[0][1]
                found |= {f"{base}.{a.name}" if f"{base}.{a.name}" in sources else base for a in node.names}
        graph[name] = {module for module in found if module in sources and module != name}
    return graph


def import_circles(graph: dict[str, set[str]]) -> list[list[str]]:
    """Every set of modules that import one another round a circle, each
    sorted: the strongly connected parts of the graph with more than one
    module (Tarjan's walk, iterative)."""
    order, low, stack, on_stack, circles = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in order:
            continue
        pending = [(start, iter(sorted(graph[start])))]
        order[start] = low[start] = len(order)
        stack.append(start)
        on_stack.add(start)
        while pending:
            node, onward = pending[-1]
            following = next(onward, None)
            if following is None:
                pending.pop()
                if pending:
                    low[pending[-1][0]] = min(low[pending[-1][0]], low[node])
                if low[node] == order[node]:
                    part = []
                    while not part or part[-1] != node:
                        part.append(stack.pop())
                        on_stack.discard(part[-1])
                    if len(part) > 1:
                        circles.append(sorted(part))
            elif following not in order:
                order[following] = low[following] = len(order)
                stack.append(following)
                on_stack.add(following)
                pending.append((following, iter(sorted(graph[following]))))
            elif following in on_stack:
                low[node] = min(low[node], order[following])
    return circles


def tool_sources() -> dict[str, tuple[str, bool]]:
    paths = sorted((ROOT / "ascendra_tools").rglob("*.py"))
    return {module_name(path): (path.read_text(encoding="utf-8"), path.name == "__init__.py") for path in paths}


def test_no_module_of_the_tool_imports_itself_through_others():
    assert import_circles(import_graph(tool_sources())) == []


PLANTED = {
    "tool": ("from tool.walk import walk", True),
    "tool.walk": ("from tool import rules", False),
    "tool.rules": ("def later():\n    from .session import engine\n", False),  # a function-local import closes it
    "tool.session": ("import tool.walk", False),
    "tool.plain": ("from tool import walk, rules\nfrom tool.session import engine", False),
    "tool.lazy": ("from tool import Strategy", False),  # a name of the package: an edge to the package
}


@pytest.mark.parametrize(
    "sources, circles",
    [
        (PLANTED, [["tool.rules", "tool.session", "tool.walk"]]),
        ({**PLANTED, "tool.rules": ("", False)}, []),  # the circle broken: a package above its modules is none
        ({**PLANTED, "tool.walk": ("from tool import Strategy", False)}, [["tool", "tool.walk"]]),
        ({"a": ("import b", False), "b": ("import a", False), "c": ("import a", False)}, [["a", "b"]]),
    ],
)
def test_the_circle_rule_sees_its_cases(sources, circles):
    assert import_circles(import_graph(sources)) == circles


def private_imports(sources: dict[str, tuple[str, bool]]) -> list[str]:
    """Every `from module import _name` of one tool module from another,
    where `_name` is no module of its own (a private module may be imported)."""
    found = []
    for name, (source, is_package) in sources.items():
        package = name if is_package else name.rpartition(".")[0]
        for node in ast.walk(ast.parse(source)):
            if not isinstance(node, ast.ImportFrom):
                continue
            base = imports_of(ast.unparse(node), package)[0][1]
            for alias in node.names:
                private = alias.name.startswith("_") and not alias.name.startswith("__")
                if private and base in sources and base != name and f"{base}.{alias.name}" not in sources:
                    found.append(f"{name}:{node.lineno}: {base}.{alias.name}")
    return found


def test_no_module_of_the_tool_imports_another_ones_private_names():
    assert private_imports(tool_sources()) == []


@pytest.mark.parametrize(
    "source, ok",
    [
        ("from tool.session import engine_walk, __all__ as names", True),
        ("from tool.session import _walk", False),
        ("from .session import (\n    Wheel,\n    _bounds,\n)", False),
        ("from tool import _child", True),  # a private module, not a name inside one
    ],
)
def test_the_private_import_rule_sees_its_cases(source, ok):
    sources = {
        "tool": ("", True),
        "tool.session": ("", False),
        "tool._child": ("", False),
        "tool.live": (source, False),
    }
    assert (private_imports(sources) == []) is ok
