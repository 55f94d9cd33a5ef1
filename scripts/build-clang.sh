#!/usr/bin/env bash
# Portability check: both modules built with clang++ (warnings are errors) in
# a build folder of their own. A build only: nothing is installed, .venv keeps
# the g++ build the tests run on. The return-contract checks are compiled in,
# so that code only debug builds have is built too.
source "$(dirname "$0")/setup-env.sh"
ensure_clang
rm -rf build/clang/wheel
exec "$VENV_PYTHON" -m pip wheel --quiet "${PINNED[@]}" --no-deps \
    -Cbuild-dir=build/clang/tree \
    -Ccmake.define.CMAKE_CXX_COMPILER=clang++ \
    -Ccmake.define.ASCENDRA_WARNINGS_AS_ERRORS=ON \
    -Ccmake.define.ASCENDRA_DEBUG=ON \
    --wheel-dir build/clang/wheel .
