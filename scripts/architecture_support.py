"""What the architecture stages share (scripts/architectures.py and
scripts/emulated_stage.py): the targets, the rows of their table, comparing
charts, and qemu-user's handlers."""

import os
import shutil
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

from stage_support import ROOT, Failed, run

WORK = ROOT / "build" / "architectures"
EXAMPLES = ("line_chart", "bar_chart")
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-q", "install", "--no-install-recommends"]
# Under emulation nothing is compiled inside: the root holds the interpreter,
# its headers for the cross compiler, and what the tests import.
EMULATED_PACKAGES = ["python3", "python3-dev", "python3-venv", "python3-numpy", "python3-pytest",
                     "python3-pytest-xdist", "python3-hypothesis", "binutils"]
# What differs by architecture, the tests marked "architecture" in these
# files: the conversion rules (the model of toInt's rules, the arrays
# against their scalar routines, every argument and result routine) in both
# builds, the dispatch and its table, the loader, the reference-count checks
# and the native blocks outstanding after every call, and the sample
# engine's charts. The memory-growth bounds, thousands of calls a row, would
# take most of an hour under emulation; the native stages run them.
# The model of the rules, a few long property tests, runs in processes of
# its own, one for each module, beside the rest on pytest-xdist's workers.
PROPERTIES = "tests/test_conversion_properties.py"
REST = [f"tests/test_{name}.py" for name in (
    "scalar_readings", "texts", "arrays", "array_buffers", "call_outcomes", "results", "dispatch", "import", "paths",
    "leaks", "sample_engine", "stable_abi")]
EMULATED_PART = {
    "properties-pyplotvane3x": [PROPERTIES, "-m", "architecture", "-k", "pyplotvane3x"],
    "properties-pyplotvane32": [PROPERTIES, "-m", "architecture", "-k", "pyplotvane32"],
    "rest": REST + ["-m", "architecture"],
}
EMULATED_PART_NAME = ("conversion rules and results (both builds), dispatch, loader, reference counts and native "
                      "blocks, sample engine charts, stable module built on x86-64's headers")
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


def copy_sources(folder: Path, log: Path) -> None:
    """The files that git does not ignore, copied into folder."""
    shutil.rmtree(folder, ignore_errors=True)
    listed = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], log,
                 capture=True)
    for name in filter(None, listed.split("\0")):
        if (ROOT / name).is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, folder / name)


def reference_charts(folder: Path, log: Path) -> Dict[str, bytes]:
    """The charts that this machine's own build of pyplotvane3x draws, into folder."""
    sys.path.insert(0, str(ROOT / "tests"))
    import build_support
    # A build folder of this stage's own: the plain suite's may be building at once.
    artifacts = build_support.build(WORK / "host-build")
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


def ensure_emulation(target: Target, log: Path) -> Optional[str]:
    """qemu-user's handler for the target registered with binfmt_misc, and the
    cross compiler, installed with apt-get when missing; the reason the
    target's programs cannot run here when the handler cannot be registered
    (a container without the right to mount binfmt_misc or to register)."""
    wanted = []
    if not Path(f"/usr/bin/qemu-{target.emulator}-static").exists():
        wanted += ["qemu-user-static", "binfmt-support"]
    if shutil.which(f"{target.triplet}-g++") is None:
        wanted.append(f"g++-{target.triplet}")
    if wanted:
        run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "-q", "update"], log)
        run(APT + wanted, log, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    binfmt = Path("/proc/sys/fs/binfmt_misc")
    try:
        if not (binfmt / "status").exists():
            run(["mount", "-t", "binfmt_misc", "binfmt_misc", binfmt], log)
        if not (binfmt / f"qemu-{target.emulator}").exists():
            run(["update-binfmts", "--enable", f"qemu-{target.emulator}"], log)
        handler = (binfmt / f"qemu-{target.emulator}").read_text()
    except (Failed, OSError) as failure:
        return f"this machine cannot register qemu-{target.emulator} with binfmt_misc ({failure})"
    if "enabled" not in handler or "F" not in handler.split("flags:", 1)[-1].split("\n", 1)[0]:
        return f"the qemu-{target.emulator} handler is not enabled with the F flag: {' '.join(handler.split())}"
    return None
