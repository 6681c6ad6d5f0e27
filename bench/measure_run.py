"""The measuring part of the benchmark, run by bench/run.py in a process of
the interpreter measured: lays out a build of this interpreter (and a
baseline's modules beside it), times every figure, the repeated-call
figure and, if asked, the scaling figure, and writes one JSON file.

    python bench/measure_run.py BUILD_DIR OUT_JSON [--stable-module F]
        [--baseline-build DIR --baseline-stable-module F --baseline-name REV]
        [--quick] [--scaling PNG]
"""

from __future__ import annotations

import argparse
import os
import platform
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_build  # noqa: E402
import chart_row  # noqa: E402

# numpy's BLAS thread pool spins on other cores after waking and takes
# memory bandwidth from the single-threaded paths measured here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

OPENBLAS_VARIABLES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=Path, help="this interpreter's bench build")
    parser.add_argument("out", type=Path, help="the JSON file to write")
    parser.add_argument("--stable-module", type=Path, help="a stable-ABI module to use instead of the build's")
    parser.add_argument("--baseline-build", type=Path, help="a baseline commit's build of both modules")
    parser.add_argument("--baseline-stable-module", type=Path)
    parser.add_argument("--baseline-name", default="baseline")
    parser.add_argument("--commit", default="", help="the commit measured, for the record")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--scaling", type=Path, help="also measure the scaling figure and plot it here")
    return parser.parse_args()


def measure_chart(options: argparse.Namespace, root: Path, with_baseline: bool, repeats: int) -> dict:
    """The end-to-end row: every build with the sample engine, timed, and the
    instruction share of the bridge in this build's two modules."""
    import subjects

    engine = bench_build.sample_engine(options.build)
    folder = bench_build.lay_out_modules(options.build, root / "chart", engine, options.stable_module)
    baseline = None
    if with_baseline:
        baseline = bench_build.lay_out_modules(options.baseline_build, root / "chart-baseline", engine,
                                               options.baseline_stable_module)
    builds = subjects.load_builds(folder, baseline)
    times = chart_row.timed(builds, repeats)
    share = {label: chart_row.instruction_share(folder, name) for label, name in subjects.MODULES.items()}
    return {"title": f"a chart of {chart_row.SERIES} series of {chart_row.POINTS} points, drawn and freed",
            "builds": {label: {"ns": ns} for label, ns in times.items()}, "instructions": share}


def main() -> int:
    options = parse_arguments()
    import figures
    import measure
    import repeated
    import report
    import scaling
    import subjects

    root = Path(tempfile.mkdtemp(prefix="plotvane-bench-"))
    folder = bench_build.lay_out(options.build, root / "current", options.stable_module)
    baseline = None
    if options.baseline_build is not None:
        baseline = bench_build.lay_out_modules(options.baseline_build, root / "baseline",
                                               bench_build.bench_engine(options.build),
                                               options.baseline_stable_module)
    s = subjects.load(folder, baseline)
    repeats = 3 if options.quick else 7
    version = "%d.%d" % sys.version_info[:2]
    print(f"Python {version}: timing", flush=True)

    entries = []
    for figure in figures.sequence_figures(s):
        print(f"  {version} {figure.title}", flush=True)
        entries.append(measure.sequence_figure(figure, s.builds, repeats))
    for figure in figures.small_figures(s):
        print(f"  {version} {figure.title}", flush=True)
        entries.append(measure.sequence_figure(figure, s.builds, repeats))
    for figure in figures.size_figures(s, list_sizes=(10 ** 4,)):
        print(f"  {version} {figure.title}", flush=True)
        entries.append(measure.sequence_figure(figure, s.builds, repeats))
    for figure in figures.call_figures(s):
        print(f"  {version} {figure.title}", flush=True)
        entries.append(measure.call_figure(figure, s.builds, repeats))
    print(f"  {version} a chart of {chart_row.SERIES} series through the sample engine", flush=True)
    chart = measure_chart(options, root, baseline is not None, repeats)
    print(f"  {version} repeated calls, a fresh process each", flush=True)
    repeated_rows = repeated.measure(folder, baseline, list(s.builds), repeats)

    scaling_rows = None
    if options.scaling is not None:
        print(f"  {version} scaling", flush=True)
        builds = {label: s.builds[label] for label in ("pinned", "stable")}
        scaling_rows = scaling.measure(s, builds, scaling.sizes(6 if options.quick else 7),
                                       repeats=3 if options.quick else 5)
        scaling.plot(scaling_rows, options.scaling)

    meta = {
        "date": time.strftime("%Y-%m-%d %H:%M:%S"),
        "commit": options.commit,
        "baseline": options.baseline_name if baseline is not None else None,
        "python": sys.version.split()[0],
        "version": version,
        "stable_module": str(options.stable_module or "this interpreter's build"),
        "numpy": s.numpy.__version__,
        "pandas": None if s.pandas is None else s.pandas.__version__,
        "machine": platform.processor() or platform.machine(),
        "repeats": repeats,
        "timing": "best of repeats, each sample >= 20 ms of calls, time.perf_counter_ns, gc disabled; ns per call",
        "data": "lists made fresh in allocation order (not shuffled)",
        "openblas_variables_set": [v for v in OPENBLAS_VARIABLES if v in os.environ],
        "openblas_num_threads": os.environ.get("OPENBLAS_NUM_THREADS"),
    }
    report.write_json(options.out, meta, entries, repeated_rows, scaling_rows, chart)
    return 0


if __name__ == "__main__":
    sys.exit(main())
