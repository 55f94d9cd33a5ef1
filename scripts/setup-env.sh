# Sourced by the other scripts: a Python 3.12 virtual environment in .venv (or
# in $ASCENDRA_VENV, for a second build beside it) with the project built and
# installed into it, plus the system packages the tests use. Every Python
# package comes at the version pinned in constraints.txt (pip itself and the
# build backend included), so that two fresh clones test the same set;
# scripts/refresh-constraints.py moves the pins.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

find_python() {
    for candidate in "${PYTHON:-}" python3.12 python3 "$(pyenv root 2>/dev/null)/versions/3.12"*/bin/python3; do
        [ -n "$candidate" ] || continue
        command -v "$candidate" >/dev/null 2>&1 || [ -x "$candidate" ] || continue
        if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
            echo "$candidate"
            return 0
        fi
    done
    echo "Python 3.12 not found: install it, or set PYTHON to its interpreter" >&2
    return 1
}

VENV="${ASCENDRA_VENV:-.venv}"
if [ ! -x "$VENV/bin/python" ]; then
    "$(find_python)" -m venv "$VENV"
fi
VENV_PYTHON="$ROOT/$VENV/bin/python"
CONSTRAINTS="$ROOT/constraints.txt"
# The pins for what is installed and for what pip's isolated build environment
# fetches (the build backend): pip 26.2 and later no longer apply -c there.
PINNED=(--disable-pip-version-check --constraint "$CONSTRAINTS" --build-constraint "$CONSTRAINTS")
# The pinned pip, not the newest: nothing to do once it is there. (The pip
# that venv brings may predate --build-constraint, so only -c here.)
"$VENV_PYTHON" -m pip install --quiet --disable-pip-version-check --constraint "$CONSTRAINTS" pip

# Builds the two extension modules (warnings are errors) and installs them with
# the packages named by the extras given, e.g. `install_project test`; further
# arguments go to pip (build settings such as -Cbuild-dir=...).
install_project() {
    local extras="${1:-}"
    shift || true
    local target="."
    [ -n "$extras" ] && target=".[$extras]"
    "$VENV_PYTHON" -m pip install --quiet "${PINNED[@]}" \
        -Ccmake.define.ASCENDRA_WARNINGS_AS_ERRORS=ON "$@" "$target"
}

# The tools of a dependency group of pyproject.toml (e.g. `install_group
# lint`), without building the project.
install_group() {
    "$VENV_PYTHON" -m pip install --quiet "${PINNED[@]}" --group "$1"
}

# A Debian package when its command is missing: ensure_debian COMMAND PACKAGE.
ensure_debian() {
    if ! command -v "$1" >/dev/null 2>&1; then
        local sudo=""
        [ "$(id -u)" = 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
    fi
}

# Debian's chromium, for the tests that load the installed page in a real browser.
ensure_chromium() {
    ensure_debian chromium chromium
}

# Debian's clang, for the build that checks the sources with a second compiler.
ensure_clang() {
    ensure_debian clang++ clang
}

# Debian's clang-format, for the check of the C++ sources' layout.
ensure_clang_format() {
    ensure_debian clang-format clang-format
}
