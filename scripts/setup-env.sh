# Sourced by the other scripts: a Python 3.12 virtual environment in .venv (or
# in $ASCENDRA_VENV, for a second build beside it) with the project built and
# installed into it, plus the system packages the tests use.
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
"$VENV_PYTHON" -m pip install --quiet --disable-pip-version-check --upgrade pip

# Builds the two extension modules (warnings are errors) and installs them with
# the packages named by the extras given, e.g. `install_project test`; further
# arguments go to pip (build settings such as -Cbuild-dir=...).
install_project() {
    local extras="${1:-}"
    shift || true
    local target="."
    [ -n "$extras" ] && target=".[$extras]"
    "$VENV_PYTHON" -m pip install --quiet --disable-pip-version-check \
        -Ccmake.define.ASCENDRA_WARNINGS_AS_ERRORS=ON "$@" "$target"
}

# Debian's chromium, for the tests that load the installed page in a real browser.
ensure_chromium() {
    if ! command -v chromium >/dev/null 2>&1; then
        if [ "$(id -u)" = 0 ]; then
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
        else
            sudo apt-get update -qq
            sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
        fi
    fi
}

# Debian's clang, for the build that checks the sources with a second compiler.
ensure_clang() {
    if ! command -v clang++ >/dev/null 2>&1; then
        local sudo=""
        [ "$(id -u)" = 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
    fi
}
