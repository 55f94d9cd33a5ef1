#!/usr/bin/env bash
# The whole test suite once more, on a build with the address and
# undefined-behaviour sanitizers, in its own environment (.venv-sanitize) so
# that .venv stays a normal build. Any sanitizer report ends the process that
# made it, so it fails its test. Arguments go to pytest; the tests run on
# every processor as in scripts/test.sh (each worker a process under the same
# preload).
export ASCENDRA_VENV=.venv-sanitize
source "$(dirname "$0")/setup-env.sh"
ensure_chromium
# A debug build: assertions on, and the C-API return contract checked at every
# function boundary.
install_project test -Cbuild-dir=build/sanitize -Ccmake.build-type=Debug \
    -Ccmake.define.ASCENDRA_SANITIZE=ON -Ccmake.define.ASCENDRA_DEBUG=ON

# The interpreter itself is not instrumented: the runtime must be loaded
# before it, and Python's own allocator would hide heap errors from it. The
# C++ runtime is loaded with it, or the runtime's hook on C++ throws finds no
# __cxa_throw to forward to (the interpreter does not link libstdc++).
preload=""
for library in libasan.so libstdc++.so; do
    path="$(g++ -print-file-name="$library")"
    [ -f "$path" ] || { echo "$library not found (g++ -print-file-name=$library)" >&2; exit 1; }
    preload="$preload${preload:+ }$(realpath "$path")"
done
export LD_PRELOAD="$preload${LD_PRELOAD:+ $LD_PRELOAD}"
export PYTHONMALLOC=malloc
# The interpreter keeps objects alive until exit by design, so leak reports
# would be noise; reference leaks are the leak tests' job.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Tells tests/conftest.py to skip the tests that cannot run under the preload,
# and the few that would take minutes under it (its two tables).
export ASCENDRA_SANITIZED=1
exec "$VENV_PYTHON" -m pytest -n auto --dist loadfile "$@"
