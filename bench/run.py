"""The benchmark of the conversion paths: for each interpreter asked for,
builds both modules, the bench engine and the reference extension, and
measures every figure side by side in a process of that interpreter
(bench/measure_run.py); optionally beside the modules of another commit.
Prints the tables and writes JSON, Markdown and the scaling plot.

    python3 bench/run.py [--python 3.11 3.8 3.13] [--baseline REV] [--quick] [--no-scaling]
                         [--json FILE] [--out DIR]
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_build  # noqa: E402
import peer_build  # noqa: E402
import peer_chart  # noqa: E402
import report  # noqa: E402

sys.path.insert(0, str(bench_build.ROOT / "scripts"))
import interpreters  # noqa: E402
from stage_support import Failed, environment, fresh_log, make_venv, pip  # noqa: E402

# Set on some machines here; they slow numpy, so the measuring processes run without them.
OPENBLAS_VARIABLES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
REQUIRED = ["numpy", "cffi"]
# pandas may have no release for an old interpreter: its figure is then left out.
OPTIONAL = ["pandas"]
PLOTTING = ["matplotlib"]
DEFAULT_OTHERS = (8, 13)


class Interpreter(NamedTuple):
    minor: int
    executable: str
    venv: Path

    @property
    def name(self) -> str:
        return f"3.{self.minor}"

    @property
    def python(self) -> Path:
        return self.venv / "bin" / "python"


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--python", nargs="+", metavar="3.X",
                        help="interpreters to measure (default: this one, 3.8 and 3.13 where found)")
    parser.add_argument("--baseline", metavar="REV",
                        help="also measure the modules of this commit, as 'base pinned' and 'base stable'")
    parser.add_argument("--quick", action="store_true",
                        help="3 repeats instead of 7, scaling only up to 10^6 (for trying it out)")
    parser.add_argument("--no-scaling", action="store_true", help="skip the scaling figure")
    parser.add_argument("--json", type=Path, help="also write the combined results to this JSON file")
    parser.add_argument("--out", type=Path, default=bench_build.DEFAULT_BUILD_DIR,
                        help="build and output folder (default build/bench)")
    return parser.parse_args()


def find_interpreters(asked: Optional[List[str]], out: Path) -> List[Interpreter]:
    """The interpreters asked for (default: this one, then 3.8 and 3.13),
    each with a venv of its own under out/venvs; one not found is named and
    left out, except this one."""
    own = sys.version_info[1]
    minors = [int(v.split(".")[1]) for v in asked] if asked else [own, *DEFAULT_OTHERS]
    found = []
    for minor in dict.fromkeys(minors):
        if minor == own:
            executable = sys.executable
        else:
            other = interpreters.find(minor)
            if other is None:
                print(f"note: no Python 3.{minor} found; left out", file=sys.stderr)
                continue
            executable = other.executable
        found.append(Interpreter(minor, executable, out / "venvs" / f"3.{minor}"))
    return found


def imports(python: Path, modules: List[str]) -> bool:
    """Whether python imports every one of modules."""
    if not python.exists():
        return False
    done = subprocess.run([str(python), "-c", "import " + ", ".join(modules)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def prepare_venv(interpreter: Interpreter, plotting: bool, log: Path) -> None:
    """The interpreter's venv with numpy and cffi (failing without them),
    pandas where it installs, matplotlib where the plot is made."""
    needed = REQUIRED + (PLOTTING if plotting else [])
    if imports(interpreter.python, needed + OPTIONAL):
        return
    if not interpreter.python.exists():
        make_venv(interpreter.executable, interpreter.venv, interpreter.minor, log)
    pip(interpreter.venv, ["install", "-q", *needed], log)
    try:
        pip(interpreter.venv, ["install", "-q", *OPTIONAL], log)
    except Failed:
        print(f"note: pandas did not install for {interpreter.name}; its figure is left out there "
              f"(see {log})", file=sys.stderr)


def build_tools(interpreter: Interpreter, log: Path) -> Dict[str, str]:
    """The environment of the builds: cmake and ninja on the path, from the
    venv if the machine has none."""
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        pip(interpreter.venv, ["install", "-q", "cmake", "ninja"], log)
    return environment(interpreter.venv)


def git_commit() -> str:
    """The commit being measured, with '+' when the work tree differs from it."""
    def git(*args):
        return subprocess.run(["git", *args], cwd=bench_build.ROOT, stdout=subprocess.PIPE,
                              universal_newlines=True).stdout.strip()
    dirty = git("status", "--porcelain", "--", "bridge", "module", "include", "bench") != ""
    return git("rev-parse", "--short", "HEAD") + ("+" if dirty else "")


def measuring_environment() -> Dict[str, str]:
    """This environment without the OpenBLAS variables that slow numpy, with
    one BLAS thread (its pool otherwise spins on other cores and takes memory
    bandwidth from the single-threaded paths measured)."""
    env = {key: value for key, value in os.environ.items() if key not in OPENBLAS_VARIABLES}
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    return env


def count_instructions(first: Interpreter, newest: Interpreter, out: Path, baseline: bool):
    """The instruction table (instruction_counts.py) of the first
    interpreter, each build beside the floor bridge, the stable module and
    stable floor of the newest interpreter's build; None without valgrind."""
    if shutil.which("valgrind") is None:
        print("\ninstructions inside callMethod: left out, valgrind is not installed")
        return None
    result = out / "instructions.json"
    command = [str(first.python), str(Path(__file__).resolve().parent / "instruction_counts.py"),
               "--build", str(out / first.name), "--stable-build", str(out / newest.name), "--json", str(result)]
    if baseline:
        command += ["--baseline", str(out / "baseline" / first.name),
                    "--baseline-stable", str(out / "baseline" / newest.name)]
    print(f"\ninstructions per call inside callMethod (callgrind), Python {first.name}, "
          f"the stable module built by {newest.name}:", flush=True)
    subprocess.run(command, check=True, env=measuring_environment())
    return json.loads(result.read_text())


def main() -> int:
    options = parse_arguments()
    out = options.out.resolve()
    started = time.monotonic()
    log = fresh_log(out / "prepare.log")
    found = find_interpreters(options.python, out)
    for index, interpreter in enumerate(found):
        print(f"environment for Python {interpreter.name} ...", flush=True)
        prepare_venv(interpreter, plotting=index == 0 and not options.no_scaling, log=log)
    env = build_tools(found[0], log)

    baseline_source = None
    baseline_name = None
    if options.baseline:
        baseline_source = out / "baseline" / "src"
        baseline_name = bench_build.export_commit(options.baseline, baseline_source)
    for interpreter in found:
        print(f"building for Python {interpreter.name} into {out / interpreter.name} ...", flush=True)
        bench_build.build(out / interpreter.name, str(interpreter.python), env=env)
        peer_build.build(interpreter.python, lambda arguments: pip(interpreter.venv, arguments, log),
                         out / interpreter.name / "peers", env)
        if baseline_source is not None:
            bench_build.build(out / "baseline" / interpreter.name, str(interpreter.python),
                              source=baseline_source, bench=False, env=env)

    # One stable-ABI file for every interpreter, as one wheel carries it:
    # the newest interpreter's build.
    newest = max(found, key=lambda i: i.minor)
    stable = bench_build.module_paths(out / newest.name)[0]
    baseline_stable = bench_build.module_paths(out / "baseline" / newest.name)[0]
    commit = git_commit()
    documents = []
    for index, interpreter in enumerate(found):
        result = out / f"results-{interpreter.name}.json"
        command = [str(interpreter.python), str(Path(__file__).resolve().parent / "measure_run.py"),
                   str(out / interpreter.name), str(result), "--stable-module", str(stable),
                   "--commit", commit]
        if baseline_source is not None:
            command += ["--baseline-build", str(out / "baseline" / interpreter.name),
                        "--baseline-stable-module", str(baseline_stable), "--baseline-name", baseline_name]
        if options.quick:
            command.append("--quick")
        if index == 0 and not options.no_scaling:
            command += ["--scaling", str(out / "scaling.png")]
        subprocess.run(command, check=True, env=measuring_environment())
        documents.append(json.loads(result.read_text()))

    print_report(documents, options, commit, baseline_name, newest.name)
    counts = count_instructions(found[0], newest, out, baseline_source is not None)
    (out / "results.md").write_text(report.markdown_target_table(documents) + "\n\n"
                                    + report.peer_table(documents, markdown=True) + "\n")
    picture = peer_chart.draw(documents[0], out / newest.name, stable, out / "peers")
    if picture is not None:
        print(f"peer chart: {picture}")
    combined = {"runs": documents}
    if counts is not None:
        combined["instructions"] = {"python": found[0].name, "stable_built_by": newest.name, "rows": counts}
    for path in [out / "results.json", *([options.json] if options.json else [])]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(combined, indent=2) + "\n")
    print(f"\njson: {out / 'results.json'}; markdown target table: {out / 'results.md'}")
    print(f"the whole run took {(time.monotonic() - started) / 60:.1f} min")
    return 0


def print_report(documents: List[Dict[str, object]], options: argparse.Namespace, commit: str,
                 baseline_name: Optional[str], newest: str) -> None:
    """Every interpreter's figure table, the repeated-call figure, the
    scaling table and, last, the target table."""
    import scaling

    repeats = documents[0]["meta"]["repeats"]
    versions = ", ".join(d["meta"]["python"] for d in documents)
    base = f"; base = {baseline_name}" if baseline_name else ""
    print(f"\ncommit {commit}{base}; Python {versions}; stable-ABI module built by {newest}; "
          f"best of {repeats}, samples >= 20 ms; data in allocation order; ratios are time / limit loop")
    for document in documents:
        meta = document["meta"]
        print(f"\nAll figures, Python {meta['python']} (numpy {meta['numpy']}, pandas {meta['pandas']}):")
        print(report.figure_table(document))
    print("\nRepeated calls, a fresh process per contestant: ns per call, ratio to the limit, "
          "page faults per call after the first")
    print(report.repeated_table(documents))
    if documents[0]["scaling"]:
        print(f"\nScaling, Python {documents[0]['meta']['python']}:")
        print(scaling.table(documents[0]["scaling"]))
    print("\nPeers: each build's time over the best peer's and over the best binding tool's")
    print(report.peer_table(documents))
    print("\nA chart through the sample engine: time, and instructions inside callMethod "
          "(bridge = dispatch and conversions, engine = runMethod less the table routines)")
    print(report.chart_table(documents))
    print("\nTarget table (ok = met, MISS = missed; s/p = stable / pinned time; "
          "sl = stable / the stable ABI's limit loop):")
    print(report.target_table(documents))


if __name__ == "__main__":
    sys.exit(main())
