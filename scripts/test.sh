#!/usr/bin/env bash
# The whole test suite, from a fresh clone: environment, build, tests.
# Arguments go to pytest. The tests run on every processor (pytest-xdist),
# each file on one worker, so that a file's tests keep their order and share
# their module state as in one process; `-n 0` runs them all in this one.
source "$(dirname "$0")/setup-env.sh"
ensure_chromium
install_project test
exec "$VENV_PYTHON" -m pytest -n auto --dist loadfile "$@"
