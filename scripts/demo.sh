#!/usr/bin/env bash
# The main job, from a fresh clone: build both modules, then run the strategy
# end to end on the simulated host with the tool's defaults: the odds (the
# estimate beside the exact probability), the optimal base unit, and one
# played session whose report e-mail and balance curve land in out/demo.
# Extra arguments go to the tool's demo command (for instance --seed 7).
source "$(dirname "$0")/setup-env.sh"
install_project demo
exec "$ROOT/.venv/bin/ascendra" demo --out "$ROOT/out/demo" "$@"
