"""Runs one figure's call in a loop, for a profiler to watch:

    perf record -g -o build/bench/perf.data -- python3 bench/profile_path.py list_floats_to_doubles pinned
    valgrind --tool=callgrind python3 bench/profile_path.py call_0_args stable --seconds 0.2

It uses the libraries of the last `bench/run.py` build for this
interpreter (build/bench/3.X)."""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_build  # noqa: E402

# numpy's BLAS thread pool spins on other cores after waking and takes
# memory bandwidth from the single-threaded paths measured here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def parse_arguments() -> argparse.Namespace:
    """The command line."""
    parser = argparse.ArgumentParser(description="Loop one figure's call for a profiler.")
    parser.add_argument("figure", help="a figure name, e.g. list_floats_to_doubles or call_5_args")
    parser.add_argument("contestant", help="pinned, stable, limit or a peer's name")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to loop")
    parser.add_argument("--build", type=Path,
                        default=bench_build.DEFAULT_BUILD_DIR / ("%d.%d" % sys.version_info[:2]),
                        help="the bench build to use (default: this interpreter's in build/bench)")
    return parser.parse_args()


def main() -> int:
    """Finds the figure and calls the contestant until the time is up."""
    options = parse_arguments()
    folder = bench_build.lay_out(options.build.resolve(), Path(tempfile.mkdtemp(prefix="plotvane-prof-")))
    import figures
    import subjects

    s = subjects.load(folder)
    if options.figure.startswith("call_"):
        figure = next(f for f in figures.call_figures(s) if f.key == options.figure)
        builds = {label: module.callMethod for label, module in s.builds.items()}
        function = {**builds, "limit": figure.limit, **figure.peers}[options.contestant]
        args = (0,) * figure.arity
        call = lambda: function(*args)
    else:
        every = figures.sequence_figures(s) + figures.size_figures(s)
        figure = next(f for f in every if f.key == options.figure)
        builds = {label: figures.engine_call(module, figure.method) for label, module in s.builds.items()}
        function = {**builds, "limit": figure.limit, **figure.peers}[options.contestant]
        call = lambda: function(figure.make_arg())
    end = time.perf_counter() + options.seconds
    calls = 0
    while time.perf_counter() < end:
        for _ in range(100):
            call()
        calls += 100
    print(f"{calls} calls of {options.figure} / {options.contestant}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
