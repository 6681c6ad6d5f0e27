"""The architecture stages of the test command: the modules on 32-bit x86
natively, and on arm64 and big-endian s390x under qemu-user, each in a
Debian root of its own (scripts/debian_root.py), with a row of what ran.

- i386 (trixie, under linux32): the whole suite with the root's interpreter,
  built inside; its own wheel and the cp32-abi3 one, repaired by auditwheel,
  installed into a fresh venv and drawing the example charts.
- arm64 (trixie) and s390x (bookworm), emulated: both modules and the test
  libraries cross-built on the host against the root's Python headers, then
  the part of the suite where architectures differ run inside the root (see
  EMULATED_PART). On arm64 the cp32-abi3 wheel, cross-built on the host with
  this machine's Python headers, is installed into a fresh venv there and
  draws the charts; its module is also the stable module of the tests' run.

Every chart must equal, byte for byte, the one that this machine's own
build draws. Without root the stages are skipped with one line. Arguments
(i386 arm64 s390x) limit the run to those stages.

    python3 scripts/architectures.py [i386] [arm64] [s390x]
"""

import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
import debian_root  # noqa: E402
from stage_support import ROOT, Failed, fresh_log, run  # noqa: E402

WORK = ROOT / "build" / "architectures"
EXAMPLES = ("line_chart", "bar_chart")
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-q", "install", "--no-install-recommends"]
# The fuzzer has no i686 wheels, nor do numpy and pandas: Debian's serve,
# seen through a venv made with --system-site-packages.
I386_PACKAGES = ["python3", "python3-dev", "python3-venv", "python3-numpy", "python3-pandas", "g++", "cmake",
                 "ninja-build", "pkg-config", "git", "patchelf"]
I386_PIP = ["pytest", "hypothesis", "mypy", "abi3audit>=0.0.25", "scikit-build-core", "auditwheel", "build"]
# The Windows layer is cross-built with MinGW and run under Wine, the same
# whatever machine builds it: the Windows stage runs it.
I386_SUITE = ["tests", "--ignore=tests/test_windows_layer.py"]
# Under emulation nothing is compiled inside: the root holds the interpreter,
# its headers for the cross compiler, and what the tests import.
EMULATED_PACKAGES = ["python3", "python3-dev", "python3-venv", "python3-numpy", "python3-pytest",
                     "python3-hypothesis"]
# What differs by architecture: the conversion rules (the model of toInt's
# rules, the arrays against their scalar routines, every argument and result
# routine) in both builds, the loader, the reference-count and memory checks,
# and the sample engine's charts.
EMULATED_PART = ["tests/test_conversion_properties.py", "tests/test_scalar_args.py",
                 "tests/test_sequence_args.py", "tests/test_results.py", "tests/test_dispatch.py",
                 "tests/test_import.py", "tests/test_paths.py", "tests/test_leaks.py",
                 "tests/test_sample_engine.py", "tests/test_stable_abi.py"]
EMULATED_PART_NAME = ("conversion rules and results (both builds), loader, reference-count and memory checks, "
                      "sample engine charts, stable module built on x86-64's headers")
TIME_LIMIT = 3600


@dataclass
class Target:
    arch: str  # Debian's name
    suite: str
    machine: str  # uname -m inside
    triplet: str = ""  # the cross compiler's, when emulated
    emulator: str = ""  # qemu-user's name of the machine

    @property
    def emulated(self) -> bool:
        return bool(self.emulator)


TARGETS = {
    "i386": Target("i386", "trixie", "i686"),
    "arm64": Target("arm64", "trixie", "aarch64", "aarch64-linux-gnu", "aarch64"),
    # trixie's archive lacked s390x files of some updated packages.
    "s390x": Target("s390x", "bookworm", "s390x", "s390x-linux-gnu", "s390x"),
}


@dataclass
class Row:
    target: Target
    interpreter: str = "?"
    ran: str = ""
    passed: int = 0
    failed: int = 0
    skipped: int = 0
    notes: List[str] = field(default_factory=list)
    seconds: float = 0.0

    def fail(self, note: str) -> None:
        self.failed += 1
        self.notes.append(note)


def count_report(report: Path, row: Row) -> None:
    """Adds the outcomes of a JUnit report to row, with the skip reasons."""
    if not report.exists():
        row.fail(f"pytest wrote no report {report}")
        return
    root = ElementTree.parse(str(report)).getroot()
    for suite in root.iter("testsuite"):
        tests, failures, errors, skipped = (int(suite.get(key, 0)) for key in ("tests", "failures", "errors",
                                                                               "skipped"))
        row.passed += tests - failures - errors - skipped
        row.failed += failures + errors
        row.skipped += skipped
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            row.notes.append(f"failed: {case.get('classname')}.{case.get('name')}")
    reasons = Counter(skipped.get("message", "") for skipped in root.iter("skipped"))
    row.notes.extend(f"{count} skipped: {reason}" for reason, count in sorted(reasons.items()))


def copy_sources(folder: Path, log: Path) -> None:
    """The files that git does not ignore, copied into folder."""
    shutil.rmtree(folder, ignore_errors=True)
    listed = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], log,
                 capture=True)
    for name in filter(None, listed.split("\0")):
        if (ROOT / name).is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, folder / name)


def reference_charts(log: Path) -> Dict[str, bytes]:
    """The charts that this machine's own build of pyplotvane3x draws."""
    sys.path.insert(0, str(ROOT / "tests"))
    import build_support
    artifacts = build_support.build()
    folder = WORK / "reference"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    env = dict(os.environ, PYTHONPATH=str(artifacts.build_dir),
               LD_LIBRARY_PATH=str(artifacts.sample_engine.parent))
    for example in EXAMPLES:
        run([sys.executable, ROOT / "examples" / f"{example}.py", "--module", "pyplotvane3x", folder], log,
            cwd=folder, env=env)
    return {example: (folder / f"{example}.svg").read_bytes() for example in EXAMPLES}


def compare_charts(charts: Path, reference: Dict[str, bytes], row: Row) -> None:
    """Every chart drawn under charts/<wheel>/<module>/ equals the reference;
    one count in row per chart, and a failure when none was drawn."""
    drawn = sorted(charts.glob("*/*/*.svg")) if charts.is_dir() else []
    if not drawn:
        row.fail(f"no charts were drawn under {charts}")
    for chart in drawn:
        if chart.read_bytes() == reference.get(chart.stem):
            row.passed += 1
        else:
            row.fail(f"{chart.relative_to(charts)} differs from x86-64's chart")


def ensure_emulation(target: Target, log: Path) -> None:
    """qemu-user's handler for the target registered with binfmt_misc, and the
    cross compiler, installed with apt-get when missing."""
    wanted = []
    if not Path(f"/usr/bin/qemu-{target.emulator}-static").exists():
        wanted += ["qemu-user-static", "binfmt-support"]
    if shutil.which(f"{target.triplet}-g++") is None:
        wanted.append(f"g++-{target.triplet}")
    if wanted:
        run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "-q", "update"], log)
        run(APT + wanted, log, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    binfmt = Path("/proc/sys/fs/binfmt_misc")
    if not (binfmt / "status").exists():
        run(["mount", "-t", "binfmt_misc", "binfmt_misc", binfmt], log)
    if not (binfmt / f"qemu-{target.emulator}").exists():
        run(["update-binfmts", "--enable", f"qemu-{target.emulator}"], log)
    handler = (binfmt / f"qemu-{target.emulator}").read_text()
    if "enabled" not in handler or "F" not in handler.split("flags:", 1)[-1].split("\n", 1)[0]:
        raise Failed(f"the qemu-{target.emulator} handler is not enabled with the F flag: {handler}")


def root_python(root: debian_root.Root) -> str:
    """The root's python3, by the name of its version (python3.13)."""
    link = os.readlink(root.host_path("/usr/bin/python3"))
    return "/usr/bin/" + Path(link).name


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
    import json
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
    reference = reference_charts(fresh_log(WORK / "reference.log"))
    rows = []
    for name in names:
        target = TARGETS[name]
        row = Row(target)
        begun = time.monotonic()
        try:
            if target.emulated:
                import emulated_stage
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
