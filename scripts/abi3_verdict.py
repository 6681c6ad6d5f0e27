"""abi3audit's verdict on a stable-ABI module or wheel, the one that every
stage and test takes: every module it audits is abi3, needs no more than
the 3.2 baseline, and uses no symbol outside the stable ABI nor one added
after the baseline. Imported by the test suite too, so it runs on every
interpreter from 3.6 on."""

import json
import subprocess
from pathlib import Path
from typing import List

BASELINE = "3.2"
# The reference-count checks of a debug interpreter, which a stable-ABI
# module built against its headers calls where the headers before 3.12 count
# inline; the stable ABI lists them (for debug builds only) from 3.10, and
# abi3audit dates such a module to 3.10 by them.
DEBUG_REFERENCE_CHECKS = frozenset({"_Py_RefTotal", "_Py_NegativeRefcount"})


def abi3_faults(python, target: Path, debug_build: bool = False) -> List[str]:
    """What abi3audit, run by python, finds wrong with target (a module or
    a wheel): one line per fault; none when the verdict is clean. A debug
    build may also use a debug interpreter's reference-count checks."""
    done = subprocess.run([str(python), "-m", "abi3audit", "--strict", "--report", "--assume-minimum-abi3", BASELINE,
                           str(target)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, universal_newlines=True)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        return [f"abi3audit gave no report on {target} (exited with {done.returncode}): "
                f"{' '.join((done.stdout + done.stderr).split())}"]
    faults = report_faults(report, debug_build)
    # The checks of a debug build are a version mismatch to abi3audit, which
    # then exits with 1: there the report alone is the verdict.
    if not faults and done.returncode != 0 and not debug_build:
        faults.append(f"abi3audit exited with {done.returncode} on {target}: {' '.join(done.stderr.split())}")
    return faults


def report_faults(report: dict, debug_build: bool = False) -> List[str]:
    """The faults of each module in abi3audit's JSON report; a report that
    audited no module is one."""
    modules = []
    for spec in report["specs"].values():
        modules.extend(spec["wheel"] if spec["kind"] == "wheel" else [spec["object"]])
    if not modules:
        return ["abi3audit audited no module"]
    faults = []
    for module in modules:
        result = module["result"]
        later = [name for name in result["future_abi3_objects"]
                 if not (debug_build and name in DEBUG_REFERENCE_CHECKS)]
        # Dated later by nothing but the debug checks, it keeps to the baseline.
        dated_by_checks = bool(result["future_abi3_objects"]) and not later
        within = (result["is_abi3_baseline_compatible"] and result["computed"] == BASELINE) or dated_by_checks
        if not (result["is_abi3"] and within and not result["non_abi3_symbols"] and not later):
            faults.append(f"{module['name']}: {result}")
    return faults
