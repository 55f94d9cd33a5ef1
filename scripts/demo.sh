#!/usr/bin/env bash
# The main job: build both modules and import them into the simulated host.
source "$(dirname "$0")/setup-env.sh"
install_project
PYTHONPATH="$ROOT/simulated_host" "$VENV_PYTHON" - <<'PY'
import os, sys, tempfile
import Ascendra
print("Ascendra:", ", ".join(name for name in vars(Ascendra) if not name.startswith("__")))
sys._MEIPASS = tempfile.mkdtemp()   # an empty host folder: the installer reports and edits nothing
import Ascendra_Setup
print("Ascendra_Setup:", ", ".join(name for name in vars(Ascendra_Setup) if not name.startswith("__")))
PY
