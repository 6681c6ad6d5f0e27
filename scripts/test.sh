#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: first
# the suite against the sanitizer build, then a bounded fuzzing run
# (PLOTVANE_FUZZ_SECONDS, default 60), then the documentation site (built
# with warnings as errors; the plain suite runs its commands), then the Windows stage (both modules
# cross-built and tested under Windows CPython 3.8 and 3.13 in Wine), then
# the suite and the wheels under every CPython from 3.6 to 3.13 found here,
# and as root under 3.14 and 3.15 from Debian sid and the distribution's
# debug interpreter, then the architecture stages (the whole suite and the
# wheels on i386 natively, a part of the suite on arm64 and s390x under
# qemu-user, each in a Debian root kept packed outside the clone), and last
# the suite against the plain build, whose summary is the last line.
# PLOTVANE_ARCHITECTURES names the architecture stages to run (default
# "i386 arm64 s390x", all three; "none" for none). They start beside the
# first stage, once the host has their packages, and their output is shown
# in its place when they end.
# Arguments go to that last run. Everything runs in the venv build/venv,
# made from the python3 on the path or from PLOTVANE_PYTHON
# (scripts/venv.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/venv.sh
plotvane_venv tests/requirements.txt
architectures=${PLOTVANE_ARCHITECTURES-i386 arm64 s390x}
[[ $architectures == none ]] && architectures=
if [[ -n $architectures ]]; then
  # apt-get serves one caller at a time: the stages' host packages are
  # installed before anything else runs.
  python3 scripts/architectures.py --host-only $architectures
  architectures_output=build/architectures.out
  # A session of its own, so that leaving early stops all of it.
  setsid python3 scripts/architectures.py $architectures >"$architectures_output" 2>&1 &
  architectures_pid=$!
  trap 'kill -- -"$architectures_pid" 2>/dev/null || true' EXIT
fi
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${PLOTVANE_FUZZ_SECONDS:-60}"
bash scripts/docs.sh
python3 scripts/windows.py
python3 scripts/interpreters.py
if [[ -n $architectures ]]; then
  architectures_status=0
  wait "$architectures_pid" || architectures_status=$?
  trap - EXIT
  cat "$architectures_output"
  (( architectures_status == 0 )) || exit "$architectures_status"
fi
python3 -m pytest tests "$@"
