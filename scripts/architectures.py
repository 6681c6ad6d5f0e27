"""The architecture stages of the test command: the modules on 32-bit x86
natively, and on arm64 and big-endian s390x under qemu-user, each in a
Debian root of its own (scripts/debian_root.py), with a row of what ran.

- i386 (trixie, under linux32): the whole suite with the root's interpreter,
  built inside; its own wheel and the cp32-abi3 one, repaired by auditwheel,
  installed into a fresh venv and drawing the example charts.
- arm64 (trixie) and s390x (bookworm), emulated: both modules and the test
  libraries cross-built on the host against the root's Python headers, then
  the part of the suite where architectures differ run inside the root (see
  EMULATED_PART: a process for each module's property tests beside the rest
  on pytest-xdist's workers), and both modules of that build draw the
  example charts.
  The stable module of the tests' run is the one of the cp32-abi3 wheel,
  cross-built with this machine's own Python headers. On arm64 that wheel
  and the interpreter's own, cross-built and repaired on the host, are
  installed into a fresh venv there and draw the charts.

The stages run at once, each with a share of the cores. Every chart must
equal, byte for byte, the one that this machine's own build draws. Without
root the stages are skipped with one line. Arguments
(i386 arm64 s390x) limit the run to those stages; --host-only installs what
they need on the host and runs none.

    python3 scripts/architectures.py [--host-only] [i386] [arm64] [s390x]
"""

import json
import os
import re
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

sys.path.insert(0, str(Path(__file__).resolve().parent))
import debian_root  # noqa: E402
import emulated_stage  # noqa: E402
from architecture_support import (TARGETS, TIME_LIMIT, WORK, Row, Target, compare_charts, copy_sources,  # noqa: E402
                                  ensure_emulation, reference_charts)
from stage_support import ROOT, Failed, count_report, fresh_log, print_columns, run_downloading  # noqa: E402

# numpy, pandas and greenlet have no i686 wheels: Debian's serve, seen
# through a venv made with --system-site-packages, as do its CMake and Ninja.
I386_PACKAGES = ["python3", "python3-dev", "python3-venv", "python3-numpy", "python3-pandas", "python3-greenlet",
                 "g++", "cmake", "ninja-build", "pkg-config", "git", "patchelf", "valgrind"]
DEBIAN_SERVED = {"numpy", "pandas", "greenlet", "cmake", "ninja"}
# The fuzzer has neither i686 wheels nor a source release that builds there.
NOT_ON_I686 = {"atheris"}
# What the wheels step needs beside the test requirements.
I386_WHEEL_TOOLS = ["auditwheel", "build"]
# The Windows layer is cross-built with MinGW and run under Wine, the same
# whatever machine builds it: the Windows stage runs it.
# The documentation's commands run once, in the plain suite on the host (tests/test_docs.py).
I386_SUITE = ["tests", "--ignore=tests/test_windows_layer.py", "--ignore=tests/test_docs.py"]


def requirement_name(line: str) -> str:
    """The distribution that a line of a requirements file names, or "" for
    comments and options."""
    named = re.match(r"\s*([A-Za-z0-9][A-Za-z0-9._-]*)", line.split("#", 1)[0])
    return named[1].lower() if named else ""


def i386_requirements(requirements: Path) -> List[str]:
    """The lines of the tests' requirements that pip installs on i386: all but
    what Debian serves there and what has no i686 release."""
    kept = []
    for line in requirements.read_text().splitlines():
        name = requirement_name(line)
        if name and name not in DEBIAN_SERVED | NOT_ON_I686:
            kept.append(line.split("#", 1)[0].strip())
    return kept


def i386_stage(target: Target, reference: Dict[str, bytes], row: Row, jobs: int) -> None:
    folder = WORK / target.arch
    log = fresh_log(folder / "stage.log")
    root = debian_root.prepare(target.suite, target.arch, I386_PACKAGES, folder / "root", log,
                               personality="linux32")
    machine = root.run(["uname", "-m"], log, capture=True).strip()
    if machine != target.machine:
        raise Failed(f"uname -m says {machine} inside the root, not {target.machine}")
    row.interpreter = root.run(["python3", "-c", "import sys; print(sys.version.split()[0])"], log,
                               capture=True).strip()
    row.ran = "whole suite, wheels"
    copy_sources(root.host_path("/src"), log)
    root.run(["python3", "-m", "venv", "--system-site-packages", "/venv"], log)
    run_downloading(["/venv/bin/python", "-m", "pip", "install", "-q", "--disable-pip-version-check",
                     *i386_requirements(ROOT / "tests" / "requirements.txt"), *I386_WHEEL_TOOLS], log,
                    runner=root.run, timeout=TIME_LIMIT)
    checks = ["/venv/bin/python", "/src/scripts/root_checks.py", "/src", "/out"]
    env = {"PATH": "/venv/bin:" + debian_root.PLAIN_PATH, "CMAKE_BUILD_PARALLEL_LEVEL": jobs}
    root.run(checks + ["suite", *I386_SUITE], log, timeout=TIME_LIMIT, env=env)
    out = root.host_path("/out")
    count_report(out / "suite.xml", row)
    row.notes.append("the fuzzing stage is not run: the fuzzer has no i686 wheels")
    wheels_and_charts(root, checks, env, reference, row, log)


def wheels_and_charts(root: debian_root.Root, checks: List[str], env: Dict[str, object],
                      reference: Dict[str, bytes], row: Row, log: Path) -> None:
    """Both wheels built and repaired inside, installed into a fresh venv,
    and their charts compared with x86-64's; the sample engine that they
    draw with is built on its own, whatever the suite's run left."""
    out = root.host_path("/out")
    try:
        root.run(checks + ["build-wheels"], log, timeout=TIME_LIMIT, env=env)
        root.run(checks + ["build-engine"], log, timeout=TIME_LIMIT, env=env)
    except Failed as failure:
        row.fail(str(failure))
        return
    wheels = json.loads((out / "wheels.json").read_text())
    try:
        root.run(checks + ["install-wheels", "/out/engine/sample_engine", wheels["stable"]["wheel"],
                           wheels["own"]["wheel"]], log, timeout=TIME_LIMIT, env=env)
    except Failed as failure:
        row.fail(str(failure))
    compare_charts(out / "charts", reference, row)
    for kind in ("stable", "own"):
        row.notes.append(f"wheel {Path(wheels[kind]['wheel']).name}: auditwheel finds {wheels[kind]['policy']}")


def announce(row: Row) -> None:
    print(f"  {row.target.arch:<6} {row.interpreter:<8} {row.ran}: {row.passed} passed, {row.failed} failed, "
          f"{row.skipped} skipped ({row.seconds:.0f} s)", flush=True)


def print_table(rows: List[Row]) -> None:
    heads = ("architecture", "interpreter", "how", "ran", "passed", "failed", "skipped")
    lines = [(row.target.arch, row.interpreter, "emulated" if row.target.emulated else "native", row.ran,
              str(row.passed), str(row.failed), str(row.skipped)) for row in rows]
    print_columns(heads, lines, texts=4)
    for row in rows:
        for note in row.notes:
            print(f"{row.target.arch}: {note}")


# Each stage's weight in the share of this machine's cores: the arm64 suite
# under emulation is the longest.
WEIGHTS = {"i386": 1, "arm64": 2, "s390x": 1}
# More workers than this gain nothing: the longest single tests bound the run.
MOST_JOBS = 4


def shares(names: List[str]) -> Dict[str, int]:
    """The jobs (build and test workers) of each stage run at once, from the
    cores this process may use, at least one each."""
    cores = len(os.sched_getaffinity(0))
    total = sum(WEIGHTS[name] for name in names)
    return {name: max(1, min(MOST_JOBS, cores * WEIGHTS[name] // total)) for name in names}


def run_stage(target: Target, reference: Dict[str, bytes], jobs: int) -> Row:
    """One stage, its failure kept in its row."""
    row = Row(target)
    begun = time.monotonic()
    try:
        if target.emulated:
            emulated_stage.stage(target, reference, row, jobs)
        else:
            i386_stage(target, reference, row, jobs)
    except Failed as failure:
        row.fail(str(failure))
    except Exception as error:  # a fault of the stage itself fails its row, not the others
        row.fail(f"the stage stopped: {type(error).__name__}: {error}")
    row.seconds = time.monotonic() - begun
    announce(row)
    return row


def install_host_tools(names: List[str]) -> Dict[str, str]:
    """What the stages need on the host (debootstrap, zstd, qemu-user's
    handlers, the cross compilers), installed one at a time before they
    start: apt-get takes one caller at once. Returns, for each emulated
    stage that this machine cannot run, the reason."""
    log = fresh_log(WORK / "host-tools.log")
    debian_root.ensure_host_tools(log)
    unable = {}
    for name in names:
        if TARGETS[name].emulated:
            reason = ensure_emulation(TARGETS[name], log)
            if reason:
                unable[name] = reason
    return unable


def main(arguments: List[str]) -> int:
    host_only = "--host-only" in arguments
    chosen = set(arguments) - {"--host-only"}
    if chosen - set(TARGETS):
        print(f"architecture stages: no such stage {' '.join(sorted(chosen - set(TARGETS)))}; "
              f"the stages are {' '.join(TARGETS)}", file=sys.stderr)
        return 2
    names = [name for name in TARGETS if name in chosen or not chosen]
    reason = debian_root.skip_reason()
    if reason:
        if not host_only:
            print(f"architecture stages ({', '.join(names)}) skipped: {reason}")
        return 0
    if host_only:
        install_host_tools(names)
        return 0
    started = time.monotonic()
    # A folder of this run's own: runs of other stages may draw at once.
    reference_folder = WORK / f"reference-{'-'.join(names)}"
    reference = reference_charts(reference_folder, fresh_log(reference_folder.with_suffix(".log")))
    for name, reason in install_host_tools(names).items():
        print(f"architecture stage {name} skipped: {reason}", flush=True)
        names.remove(name)
    if not names:
        return 0
    jobs = shares(names)
    print("architecture stages " + ", ".join(f"{name} ({jobs[name]} jobs)" for name in names) +
          " run at once; each logs to " + str(WORK / "<architecture>" / "stage.log"), flush=True)
    rows: Dict[str, Row] = {}
    threads = [threading.Thread(target=lambda name=name: rows.__setitem__(
        name, run_stage(TARGETS[name], reference, jobs[name]))) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    ordered = [rows[name] for name in names]
    print_table(ordered)
    print(f"architecture stages: {time.monotonic() - started:.0f} s")
    return 1 if any(row.failed for row in ordered) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
