"""The architecture stages of the test command: the modules on 32-bit x86
natively, and on arm64 and big-endian s390x under qemu-user, each in a
Debian root of its own (scripts/debian_root.py), with a row of what ran.

- i386 (trixie, under linux32): the whole suite with the root's interpreter,
  built inside; its own wheel and the cp32-abi3 one, repaired by auditwheel,
  installed into a fresh venv and drawing the example charts.
- arm64 (trixie) and s390x (bookworm), emulated: both modules and the test
  libraries cross-built on the host against the root's Python headers, then
  the part of the suite where architectures differ run inside the root (see
  EMULATED_PART), and both modules of that build draw the example charts.
  The stable module of the tests' run is the one of the cp32-abi3 wheel,
  cross-built with this machine's own Python headers. On arm64 that wheel
  and the interpreter's own, cross-built and repaired on the host, are
  installed into a fresh venv there and draw the charts.

Every chart must equal, byte for byte, the one that this machine's own
build draws. Without root the stages are skipped with one line. Arguments
(i386 arm64 s390x) limit the run to those stages.

    python3 scripts/architectures.py [i386] [arm64] [s390x]
"""

import json
import sys
import time
from pathlib import Path
from typing import Dict, List

sys.path.insert(0, str(Path(__file__).resolve().parent))
import debian_root  # noqa: E402
import emulated_stage  # noqa: E402
from architecture_support import (TARGETS, TIME_LIMIT, WORK, Row, Target, compare_charts, copy_sources,  # noqa: E402
                                  reference_charts)
from stage_support import Failed, count_report, fresh_log  # noqa: E402

# The fuzzer has no i686 wheels, nor do numpy and pandas: Debian's serve,
# seen through a venv made with --system-site-packages.
I386_PACKAGES = ["python3", "python3-dev", "python3-venv", "python3-numpy", "python3-pandas", "g++", "cmake",
                 "ninja-build", "pkg-config", "git", "patchelf", "valgrind"]
I386_PIP = ["pytest", "hypothesis", "mypy", "abi3audit>=0.0.25", "scikit-build-core", "auditwheel", "build"]
# The Windows layer is cross-built with MinGW and run under Wine, the same
# whatever machine builds it: the Windows stage runs it.
I386_SUITE = ["tests", "--ignore=tests/test_windows_layer.py"]
def i386_stage(target: Target, reference: Dict[str, bytes], row: Row) -> None:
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
    root.run(["/venv/bin/python", "-m", "pip", "install", "-q", "--disable-pip-version-check", *I386_PIP], log,
             timeout=TIME_LIMIT)
    checks = ["/venv/bin/python", "/src/scripts/root_checks.py", "/src", "/out"]
    root.run(checks + ["suite", *I386_SUITE], log, timeout=TIME_LIMIT,
             env={"PATH": "/venv/bin:" + debian_root.PLAIN_PATH})
    out = root.host_path("/out")
    count_report(out / "suite.xml", row)
    row.notes.append("the fuzzing stage is not run: the fuzzer has no i686 wheels")
    wheels_and_charts(root, checks, "/src/build/tests", reference, row, log)


def wheels_and_charts(root: debian_root.Root, checks: List[str], engine_builds: str, reference: Dict[str, bytes],
                      row: Row, log: Path) -> None:
    """Both wheels built and repaired inside, installed into a fresh venv,
    and their charts compared with x86-64's."""
    out = root.host_path("/out")
    try:
        root.run(checks + ["build-wheels"], log, timeout=TIME_LIMIT)
    except Failed as failure:
        row.fail(str(failure))
        return
    wheels = json.loads((out / "wheels.json").read_text())
    (engine,) = root.host_path(engine_builds).glob("*/sample_engine/plotvane.dll")
    engine_dir = "/" + str(engine.parent.relative_to(root.path))
    try:
        root.run(checks + ["install-wheels", engine_dir, wheels["stable"]["wheel"], wheels["own"]["wheel"]], log,
                 timeout=TIME_LIMIT)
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
    widths = [max(len(line[column]) for line in [heads] + lines) for column in range(len(heads))]
    print()
    for line in [heads] + lines:
        print("  ".join(cell.ljust(width) if column < 4 else cell.rjust(width)
                        for column, (cell, width) in enumerate(zip(line, widths))))
    for row in rows:
        for note in row.notes:
            print(f"{row.target.arch}: {note}")


def main(arguments: List[str]) -> int:
    reason = debian_root.skip_reason()
    if reason:
        print(f"architecture stages (i386, arm64, s390x) skipped: {reason}")
        return 0
    started = time.monotonic()
    names = [name for name in TARGETS if not arguments or name in arguments]
    WORK.mkdir(parents=True, exist_ok=True)
    # A folder of this run's own: runs of other stages may draw at once.
    reference_folder = WORK / f"reference-{'-'.join(names)}"
    reference = reference_charts(reference_folder, fresh_log(reference_folder.with_suffix(".log")))
    rows = []
    for name in names:
        target = TARGETS[name]
        row = Row(target)
        begun = time.monotonic()
        try:
            if target.emulated:
                emulated_stage.stage(target, reference, row)
            else:
                i386_stage(target, reference, row)
        except Failed as failure:
            row.fail(str(failure))
        row.seconds = time.monotonic() - begun
        announce(row)
        rows.append(row)
    print_table(rows)
    print(f"architecture stages: {time.monotonic() - started:.0f} s")
    return 1 if any(row.failed for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
