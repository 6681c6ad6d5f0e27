#!/usr/bin/env bash
# Builds both modules with the stand-in engine and runs the example through them.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install -q scikit-build-core cmake ninja
build=build/demo
cmake -S . -B "$build" -G Ninja -DPLOTVANE_BUILD_TESTS=ON -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build" >/dev/null
run=$(mktemp -d)
cp "$build"/pyplotvane3x*.so "$build"/pyplotvane32*.so "$run"/
cp "$build"/tests/engines/engine_a/plotvane.dll "$run"/
PYTHONPATH="$run" python3 examples/standin_call.py
