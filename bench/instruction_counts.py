"""Instructions per call inside callMethod, counted by callgrind for every
target row and contestant in one process: both builds of the module, the
floor bridge (bench_floor, a minimal bridge written to the engine contract
alone, in both forms), the limit loops and, when given, a baseline's two
builds.

    python3 bench/instruction_counts.py [--build DIR] [--stable-build DIR]
                                        [--baseline DIR [--baseline-stable DIR]] [--json FILE]

DIR is a bench build (bench_build.build, or build/bench/3.X of run.py):
--build that of the interpreter running this script (the pinned module, the
full-API floor and limit loops), --stable-build that of the newest
interpreter, whose stable-ABI module and stable floor are counted, as one
stable-ABI wheel would bring them (default: --build). Only the function
measured is counted (callgrind's --toggle-collect: callMethod, or the limit
loop's function), so the interpreter's own METH_VARARGS dispatch outside it
is not, and every figure is the count of 1,000 calls made after 500 others,
divided by 1,000, so that warm-up drops out. Needs valgrind. --annotate ROW
prices what makes up a row: each function's own instructions per call, for
every contestant (the dispatcher, the engine lock, each routine, the
interpreter's calls), from callgrind_annotate.

The worker (--worker FOLDER) is the counted process: it makes each row's
input once, and for each contestant calls bench_floor.phaseMark, 500 calls,
phaseMark, 1,000 calls, phaseMark; callgrind dumps its counts before each
phaseMark (--dump-before), so that the dump after the 1,000 calls holds
exactly their instructions. The worker prints the phases' names in order.
"""

from __future__ import annotations

import argparse
import array
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_build  # noqa: E402

WARM_CALLS = 500
COUNTED_CALLS = 1000
# The functions counted: every module's callMethod and the limit loops of
# bench_reference (their engine-side namesakes take a ConversionTable and so
# do not match; a match nested inside another would switch counting off).
COUNTED_FUNCTIONS = (
    "*callMethod(_object*, _object*)",
    "*::sumDoubles(_object*, _object*)",
    "*::sumDoublesBuffer(_object*, _object*)",
    "*::stringLength(_object*, _object*)",
    "*::nothing(_object*, _object*)",
    "*::dispatch(_object*, _object*)",
)
SHORT_TEXT = "temperature"


def rows(numpy):
    """(row name, method name or None for the call probe, input or arguments,
    the limit loop's function name) for every row."""
    result = []
    for n in (100, 1000):
        result.append((f"numpy float64[{n:,}]", "sumDoubles", numpy.linspace(0.0, 1.0, n), "sumDoublesBuffer"))
        result.append((f"array('d')[{n:,}]", "sumDoubles", array.array("d", [i * 0.5 for i in range(n)]),
                       "sumDoublesBuffer"))
        result.append((f"list of {n:,} floats", "sumDoubles", [i * 0.5 for i in range(n)], "sumDoubles"))
    result.append((f"one text of {len(SHORT_TEXT)} bytes", "stringLength", SHORT_TEXT, "stringLength"))
    for arity in (0, 1, 5):
        result.append((f"call with {arity} arguments", None, (0,) * arity, "nothing"))
    return result


def lay_out(folder: Path, build: Path, stable_build: Path, baseline, baseline_stable) -> Path:
    """The modules, the engine, the limit loops and the floor in folder, a
    baseline's modules with their own engine in folder/base."""
    stable = stable_build / "pyplotvane3x.abi3.so"
    bench_build.lay_out_modules(build, folder, bench_build.bench_engine(build), stable)
    for source in (build / "bench" / f"bench_reference{ext_suffix()}",
                   build / "bench" / "bench_reference_stable.abi3.so",
                   build / "bench" / f"bench_floor{ext_suffix()}",
                   stable_build / "bench" / "bench_floor_stable.abi3.so"):
        shutil.copy2(source, folder / source.name)
    if baseline is not None:
        base_stable = (baseline_stable or baseline) / "pyplotvane3x.abi3.so"
        # A baseline built without the benchmark's libraries runs the same bench engine.
        bench_build.lay_out_modules(baseline, folder / "base", bench_build.bench_engine(build), base_stable)
    return folder


def ext_suffix() -> str:
    import sysconfig
    return sysconfig.get_config_var("EXT_SUFFIX")


def worker(folder: Path) -> int:
    """The counted process: every contestant on every row, in phases."""
    import numpy

    import subjects

    sys.path.insert(0, str(folder))
    engine = ctypes.CDLL(str(folder / "plotvane.dll"))
    address = ctypes.cast(engine.runMethod, ctypes.c_void_p).value
    import bench_floor
    import bench_floor_stable
    import bench_reference
    import bench_reference_stable
    for module in (bench_floor, bench_floor_stable, bench_reference, bench_reference_stable):
        module.bindEngine(address)
    builds = subjects.load_builds(folder, folder / "base" if (folder / "base").is_dir() else None)
    bridges = {**builds, "floor pinned": bench_floor, "floor stable": bench_floor_stable}
    mark = bench_floor.phaseMark
    for row, method, data, limit_name in rows(numpy):
        contestants = {label: module.callMethod for label, module in bridges.items()}
        contestants["limit"] = getattr(bench_reference, limit_name)
        contestants["stable limit"] = getattr(bench_reference_stable, limit_name)
        if method is None:
            contestants["dispatch"] = bench_reference.dispatch
            contestants["stable dispatch"] = bench_reference_stable.dispatch
        for label, function in contestants.items():
            if method is None:
                args = data
            elif label.endswith("limit"):
                args = (data,)
            else:
                args = (method, data)
            for phase, calls in (("warm", WARM_CALLS), ("counted", COUNTED_CALLS)):
                mark()
                print(f"{phase}\t{row}\t{label}", flush=True)
                for _ in range(calls):
                    function(*args)
    mark()
    return 0


def totals(dump: Path) -> int:
    """The instructions that one callgrind dump file counted."""
    text = dump.read_text(errors="replace")
    found = re.search(r"^(?:totals|summary):\s+(\d+)", text, re.MULTILINE)
    return int(found.group(1)) if found else 0


def annotate(dump: Path, calls: int) -> str:
    """Each function's own instructions per call in one phase's dump (the
    features' prices: the dispatcher's, each routine's, the interpreter's),
    largest first."""
    listing = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", str(dump)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    lines = []
    for line in listing.splitlines():
        found = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)", line)
        if found is None or "PROGRAM TOTALS" in line:
            continue
        own = int(found.group(1).replace(",", "")) / calls
        where = re.sub(r"\s*\[.*\]$", "", found.group(2))
        if own >= 1 and own * calls < totals(dump):  # the callers' chain owns everything: left out
            lines.append(f"  {own:8.0f}  {where[-110:]}")
    return "\n".join(lines)


def count(build: Path, stable_build: Path, baseline, baseline_stable, keep: bool = False,
          annotated=()) -> dict:
    """{row: {contestant: instructions per call}} from one callgrind run."""
    if shutil.which("valgrind") is None:
        raise SystemExit("instruction_counts.py needs valgrind (apt-get install valgrind)")
    scratch = Path(tempfile.mkdtemp(prefix="plotvane-counts-"))
    folder = lay_out(scratch / "modules", build, stable_build, baseline, baseline_stable)
    out = scratch / "callgrind.out"
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
               "--dump-instr=no", "--compress-strings=no", "--dump-before=*phaseMark*"]
    command += [f"--toggle-collect={name}" for name in COUNTED_FUNCTIONS]
    command += [sys.executable, str(Path(__file__).resolve()), "--worker", str(folder)]
    env = {key: value for key, value in os.environ.items()
           if key not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    env["PYTHONPATH"] = str(Path(__file__).resolve().parent)
    ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if ran.returncode != 0:
        sys.stderr.write(ran.stderr[-4000:])
        raise SystemExit("the counted process failed")
    phases = [line.split("\t") for line in ran.stdout.splitlines() if "\t" in line]
    # Dump k (from 1) is made before the k-th phaseMark: it holds phase k - 1.
    result: dict = {}
    for index, (phase, row, label) in enumerate(phases):
        if phase != "counted":
            continue
        dump = out.parent / f"callgrind.out.{index + 2}"
        result.setdefault(row, {})[label] = round(totals(dump) / COUNTED_CALLS)
        if row in annotated:
            print(f"{row}, {label}: {result[row][label]:,} per call, by function:\n{annotate(dump, COUNTED_CALLS)}")
    if keep:
        (scratch / "phases.txt").write_text(
            "".join(f"callgrind.out.{i + 2}\t{phase}\t{row}\t{label}\n" for i, (phase, row, label) in enumerate(phases)))
        print(f"callgrind dumps kept in {scratch} (phases.txt names each)")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    return result


# The targets: a data row's count over the floor's of its kind, pinned and
# stable; a call's count above the floor's; numpy's pinned count over the
# limit loop's.
FLOOR_RATIO = {"pinned": 1.05, "stable": 1.10}
CALL_ABOVE_FLOOR = 60
NUMPY_OVER_LIMIT = {"numpy float64[100]": 1.3, "numpy float64[1,000]": 1.1}


def verdicts(row: str, by: dict) -> str:
    """Each target of the row with its figure and ok or MISS."""
    marks = []
    for build in ("pinned", "stable"):
        if build not in by:
            continue
        floor = by[f"floor {build}"]
        if row.startswith("call"):
            above = by[build] - floor
            marks.append(f"{build} +{above} {'ok' if above <= CALL_ABOVE_FLOOR else 'MISS'}")
        else:
            ratio = by[build] / floor
            marks.append(f"{build} <={FLOOR_RATIO[build]} {'ok' if ratio <= FLOOR_RATIO[build] else 'MISS'}")
    if row in NUMPY_OVER_LIMIT:
        ratio = by["pinned"] / by["limit"]
        target = NUMPY_OVER_LIMIT[row]
        marks.append(f"pinned/limit {ratio:.2f} <={target} {'ok' if ratio <= target else 'MISS'}")
    return "; ".join(marks)


def table(counts: dict) -> str:
    """The counts as a Markdown table: each build over the floor of its
    kind, the limit loops (for the calls the least dispatchers), a
    baseline's builds where counted, and the targets."""
    lines = ["| row | pinned / floor | stable / floor | limit | stable limit | base pinned / stable | targets |",
             "|---|---|---|---|---|---|---|"]
    for row, by in counts.items():
        def pair(label, floor):
            if label not in by:
                return ""
            return f"{by[label]:,} / {by[floor]:,} = {by[label] / by[floor]:.2f}"
        base = (f"{by['base pinned']:,} / {by['base stable']:,}" if "base pinned" in by else "")
        call = row.startswith("call")
        limit = by["dispatch"] if call else by["limit"]
        slimit = by["stable dispatch"] if call else by["stable limit"]
        lines.append(f"| {row} | {pair('pinned', 'floor pinned')} | {pair('stable', 'floor stable')} | "
                     f"{limit:,} | {slimit:,} | {base} | {verdicts(row, by)} |")
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description="Instructions per call inside callMethod, by callgrind.")
    parser.add_argument("--worker", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--build", type=Path,
                        default=bench_build.DEFAULT_BUILD_DIR / ("%d.%d" % sys.version_info[:2]))
    parser.add_argument("--stable-build", type=Path)
    parser.add_argument("--baseline", type=Path)
    parser.add_argument("--baseline-stable", type=Path)
    parser.add_argument("--json", type=Path)
    parser.add_argument("--annotate", action="append", default=[], metavar="ROW",
                        help="also list each function's own instructions per call for this row "
                             "(e.g. 'call with 0 arguments'), every contestant; repeatable")
    parser.add_argument("--keep", action="store_true",
                        help="keep the callgrind dumps, one per phase, for callgrind_annotate")
    options = parser.parse_args()
    if options.worker is not None:
        return worker(options.worker)
    build = options.build.resolve()
    stable_build = (options.stable_build or options.build).resolve()
    counts = count(build, stable_build, options.baseline and options.baseline.resolve(),
                   options.baseline_stable and options.baseline_stable.resolve(), options.keep,
                   tuple(options.annotate))
    print(table(counts))
    if options.json is not None:
        options.json.write_text(json.dumps(counts, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
