#!/usr/bin/env bash
# Builds both modules and the sample engine, then draws a line chart and a bar
# chart through callMethod into SVG files (in build/charts, or the folder
# given as the first argument). Runs in the venv build/venv, made from the
# python3 on the path or from PLOTVANE_PYTHON (scripts/venv.sh).
set -euo pipefail
folder=${1:-}
if [[ -n "$folder" && "$folder" != /* ]]; then
  folder="$PWD/$folder"  # relative to where the demo was started
fi
cd "$(dirname "$0")/.."
source scripts/venv.sh
plotvane_venv scripts/demo_requirements.txt
build=build/demo
cmake -S . -B "$build" -G Ninja -DPLOTVANE_BUILD_SAMPLE_ENGINE=ON -DPLOTVANE_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build" >/dev/null
folder=${folder:-build/charts}
# The modules find the engine by bare name through the library search path.
export PYTHONPATH="$PWD/$build" LD_LIBRARY_PATH="$PWD/$build/sample_engine${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
python3 examples/line_chart.py "$folder"
python3 examples/bar_chart.py --module pyplotvane32 "$folder"
