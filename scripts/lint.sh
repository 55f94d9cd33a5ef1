#!/usr/bin/env bash
# The sources' lint and layout: ruff's checks and its formatting of the Python
# (settings in pyproject.toml, ruff pinned in constraints.txt and installed
# into the environment), and clang-format's layout of the C and C++ sources
# (settings in .clang-format). Changes nothing; prints what differs.
source "$(dirname "$0")/setup-env.sh"
install_group lint
ensure_clang_format
RUFF="$ROOT/$VENV/bin/ruff"
"$RUFF" check .
"$RUFF" format --check .
# Every C and C++ source of the modules, the engine, the bench and the test fixtures.
find capi ascendra ascendra_setup ascendra_tools/engine bench tests/fixtures -type f \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' -o -name '*.c' -o -name '*.h' \) -print0 \
    | sort -z | xargs -0 --no-run-if-empty clang-format --dry-run -Werror
echo "lint: ruff and clang-format find nothing to change"
