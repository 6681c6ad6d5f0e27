#!/usr/bin/env bash
# Runs the test suite against a build of both modules and every test library
# with AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize). Any
# sanitizer report fails the run. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer_env.sh

# Left out here, each being no test of the instrumented code:
#   test_windows_layer.py  cross-builds with MinGW and runs under Wine, which
#                          cannot start with a Linux sanitizer runtime preloaded;
#   test_install.py,       build and install a wheel with pip, uninstrumented
#   test_engine_authoring.py,  (the last two build engines against that
#   test_engine_check.py       installation and run the engine check there);
#   test_docs.py           runs the documentation's commands as a reader would,
#                          building and installing with pip.
ignored=(--ignore=tests/test_windows_layer.py --ignore=tests/test_install.py
  --ignore=tests/test_engine_authoring.py --ignore=tests/test_engine_check.py --ignore=tests/test_docs.py)
# Capturing at the level of sys only, so that a report written to standard
# error by native code is seen even when it ends the process.
run_sanitized python3 -m pytest -q -p no:cacheprovider --capture=sys "${ignored[@]}" tests "$@"
