"""The distribution's debug build of its own CPython (python3.X-dbg), for
the interpreters stage: it checks reference counts and C-API use as it
runs, so that an assertion or a negative reference count stops the suite.
apt-get installs it when this process may (root) and the archive has it.
numpy, pandas and atheris publish wheels for release builds only: the
debug interpreter's venv goes without them, and the tests that need them
are skipped, each saying why."""

import os
import shutil
import sys
from pathlib import Path
from typing import Optional, Tuple

from stage_support import WORK, Interpreter, answer, fresh_log, run
from stage_support import ROOT

WITHOUT = ("numpy", "pandas", "atheris")
CHECK = "import sys; print(sys.implementation.name, sys.version_info[1], sys.version.split()[0], hasattr(sys, 'gettotalrefcount'))"


def release_requirements() -> Path:
    """tests/requirements.txt without the packages that have no debug wheels."""
    kept = [line for line in (ROOT / "tests" / "requirements.txt").read_text().splitlines()
            if not any(line.split(";")[0].split()[-1:] == [name] for name in WITHOUT)]
    target = WORK / "debug-requirements.txt"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text("\n".join(kept) + "\n")
    return target


def debug_interpreter() -> Tuple[Optional[Interpreter], str]:
    """The debug interpreter, and a line saying which it is (or why none)."""
    minor = sys.version_info[1]
    package = f"python3.{minor}-dbg"
    executable = shutil.which(package) or f"/usr/bin/{package}"
    if not os.access(executable, os.X_OK):
        if os.geteuid() != 0 or shutil.which("apt-get") is None:
            return None, f"debug interpreter: skipped, needs {package} (apt-get install {package}, as root)"
        log = fresh_log(WORK / "debug-interpreter.log")
        if not answer(["apt-cache", "show", package]):
            return None, f"debug interpreter: skipped, the distribution serves no {package}"
        run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "install", package, f"python3.{minor}-venv"], log)
    words = answer([executable, "-c", CHECK])
    if words[:2] != ["cpython", str(minor)] or words[3:] != ["True"]:
        return None, f"debug interpreter: skipped, {executable} is no debug build of CPython 3.{minor}"
    return (Interpreter(minor, executable, words[2], debug=True, requirements=release_requirements()),
            f"debug interpreter: {executable} ({words[2]}, with reference-count checks)")
