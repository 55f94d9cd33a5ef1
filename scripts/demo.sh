#!/usr/bin/env bash
# The main job, from a fresh clone: build both modules, then run the strategy
# end to end on the simulated host with the tool's defaults: the odds (the
# estimate beside the exact probability), the optimal base unit, and one
# played session whose report e-mail and balance curve land in out/demo.
# Extra arguments go to the tool's demo command (for instance --seed 7).
source "$(dirname "$0")/setup-env.sh"

# A second run does not build again when no source changed since the last
# install: the stamp is touched after every successful install.
STAMP="$ROOT/$VENV/.ascendra-demo-installed"
SOURCES=(capi ascendra ascendra_setup ascendra_tools simulated_host CMakeLists.txt pyproject.toml constraints.txt)
if [ -f "$STAMP" ] && [ -x "$ROOT/$VENV/bin/ascendra" ] \
    && [ -z "$(find "${SOURCES[@]}" -newer "$STAMP" -print -quit 2>/dev/null)" ]; then
    echo "(modules up to date: not rebuilt)" >&2
else
    install_project demo
    touch "$STAMP"
fi
# The tool makes only the last folder of an output path: out/ is the script's to make.
mkdir -p "$ROOT/out"
exec "$ROOT/$VENV/bin/ascendra" demo --out "$ROOT/out/demo" "$@"
