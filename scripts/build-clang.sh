#!/usr/bin/env bash
# Portability check: both modules built with clang++ (warnings are errors) in
# a build folder of their own. A build only: nothing is installed, .venv keeps
# the g++ build the tests run on.
source "$(dirname "$0")/setup-env.sh"
ensure_clang
rm -rf build/clang/wheel
exec "$VENV_PYTHON" -m pip wheel --quiet --disable-pip-version-check --no-deps \
    -Cbuild-dir=build/clang/tree \
    -Ccmake.define.CMAKE_CXX_COMPILER=clang++ \
    -Ccmake.define.ASCENDRA_WARNINGS_AS_ERRORS=ON \
    --wheel-dir build/clang/wheel .
