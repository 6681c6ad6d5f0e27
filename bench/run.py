"""The benchmark of the conversion paths: builds both modules, the bench
engine and the reference extension, measures every figure side by side in
this process and writes a table, JSON and the scaling plot.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE python3 bench/run.py [--json FILE] [--quick]
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_build  # noqa: E402

# numpy's BLAS thread pool spins on other cores after waking and takes
# memory bandwidth from the single-threaded paths measured here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

NEEDED = {"numpy": "numpy", "pandas": "pandas", "cffi": "cffi", "matplotlib": "matplotlib",
          "cmake": "cmake", "ninja": "ninja"}
OPENBLAS_VARIABLES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def parse_arguments() -> argparse.Namespace:
    """The command line."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--json", type=Path, help="also write the results to this JSON file")
    parser.add_argument("--quick", action="store_true",
                        help="fewer repeats, scaling only up to 10^6 (for trying it out)")
    parser.add_argument("--out", type=Path, default=bench_build.DEFAULT_BUILD_DIR,
                        help="build and output folder (default build/bench)")
    parser.add_argument("--no-scaling", action="store_true", help="skip the scaling figure")
    return parser.parse_args()


def install_missing() -> None:
    """pip-installs whatever of numpy, pandas, cffi, matplotlib, cmake and ninja is missing."""
    missing = [package for module, package in NEEDED.items()
               if importlib.util.find_spec(module) is None]
    if missing:
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", *missing], check=True)


def git_commit() -> str:
    """The commit being measured, with '+' when the work tree differs from it."""
    def git(*args):
        return subprocess.run(["git", *args], cwd=bench_build.ROOT, capture_output=True,
                              text=True).stdout.strip()
    dirty = git("status", "--porcelain", "--", "bridge", "module") != ""
    return git("rev-parse", "--short", "HEAD") + ("+" if dirty else "")


def main() -> int:
    """Builds, measures, prints and writes everything."""
    options = parse_arguments()
    for name in OPENBLAS_VARIABLES:
        if name in os.environ:
            print(f"warning: {name} is set; it slows numpy. Run the command with "
                  "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE", file=sys.stderr)
    install_missing()
    out = options.out.resolve()
    print(f"building into {out} ...", flush=True)
    bench_build.build(out)
    folder = bench_build.lay_out(out, Path(tempfile.mkdtemp(prefix="plotvane-bench-")))

    import figures
    import measure
    import report
    import scaling
    import subjects

    s = subjects.load(folder)
    repeats = 3 if options.quick else 7
    iterations = 100_000 if options.quick else 400_000
    entries = []
    for figure in figures.sequence_figures(s):
        print(f"  {figure.title}", flush=True)
        entries.append(measure.sequence_figure(figure, repeats))
    for figure in figures.call_figures(s):
        print(f"  {figure.title}", flush=True)
        entries.append(measure.call_figure(figure, repeats, iterations))

    meta = {
        "date": time.strftime("%Y-%m-%d %H:%M:%S"),
        "commit": git_commit(),
        "python": sys.version.split()[0],
        "numpy": s.numpy.__version__,
        "machine": platform.processor() or platform.machine(),
        "repeats": repeats,
        "call_iterations": iterations,
        "timing": "best of repeats, time.perf_counter_ns, gc disabled; ns per call",
        "data": "lists made fresh in allocation order (not shuffled)",
        "openblas_variables_set": [v for v in OPENBLAS_VARIABLES if v in os.environ],
        "openblas_num_threads": os.environ.get("OPENBLAS_NUM_THREADS"),
    }
    print()
    print(f"commit {meta['commit']}, Python {meta['python']}, best of {repeats}; "
          "data in allocation order; ratios are time / limit loop")
    print(report.text_table(entries))
    (out / "results.md").write_text(report.markdown_table(entries) + "\n")

    rows = None
    if not options.no_scaling:
        print("\nscaling ...", flush=True)
        rows = scaling.measure(s, scaling.sizes(6 if options.quick else 7), repeats=3 if options.quick else 5)
        print(scaling.table(rows))
        scaling.plot(rows, out / "scaling.png")
        print(f"plot: {out / 'scaling.png'}")
    report.write_json(options.json or out / "results.json", meta, entries, rows)
    print(f"json: {options.json or out / 'results.json'}; markdown table: {out / 'results.md'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
