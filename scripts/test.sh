#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: first
# the suite against the sanitizer build, then a bounded fuzzing run
# (PLOTVANE_FUZZ_SECONDS, default 60), then the Windows stage (both modules
# cross-built and tested under Windows CPython 3.8 and 3.13 in Wine), then
# the suite and the wheels under every CPython from 3.6 to 3.13 found here,
# and as root under 3.14 and 3.15 from Debian sid and the distribution's
# debug interpreter, then the architecture stages that PLOTVANE_ARCHITECTURES
# names, if any ("i386 arm64 s390x": the whole suite and the wheels on i386
# natively, a part of the suite on arm64 and s390x under qemu-user, each in a
# Debian root kept packed outside the clone), and last the suite against the
# plain build, whose summary is the last line.
# Arguments go to that last run. Everything runs in the venv build/venv,
# made from the python3 on the path or from PLOTVANE_PYTHON
# (scripts/venv.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/venv.sh
plotvane_venv tests/requirements.txt
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${PLOTVANE_FUZZ_SECONDS:-60}"
python3 scripts/windows.py
python3 scripts/interpreters.py
if [[ -n "${PLOTVANE_ARCHITECTURES:-}" ]]; then
  python3 scripts/architectures.py $PLOTVANE_ARCHITECTURES
fi
python3 -m pytest tests "$@"
