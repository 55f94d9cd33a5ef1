#!/usr/bin/env bash
# The whole test suite, from a fresh clone: environment, build, tests.
source "$(dirname "$0")/setup-env.sh"
ensure_chromium
install_project test
exec "$VENV_PYTHON" -m pytest "$@"
