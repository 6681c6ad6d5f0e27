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


def abi3_faults(python, target: Path) -> List[str]:
    """What abi3audit, run by python, finds wrong with target (a module or
    a wheel): one line per fault; none when the verdict is clean."""
    done = subprocess.run([str(python), "-m", "abi3audit", "--strict", "--report", "--assume-minimum-abi3", BASELINE,
                           str(target)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, universal_newlines=True)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        return [f"abi3audit gave no report on {target} (exited with {done.returncode}): "
                f"{' '.join((done.stdout + done.stderr).split())}"]
    faults = report_faults(report)
    if not faults and done.returncode != 0:
        faults.append(f"abi3audit exited with {done.returncode} on {target}: {' '.join(done.stderr.split())}")
    return faults


def report_faults(report: dict) -> List[str]:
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
        if not (result["is_abi3"] and result["is_abi3_baseline_compatible"] and result["computed"] == BASELINE
                and not result["non_abi3_symbols"] and not result["future_abi3_objects"]):
            faults.append(f"{module['name']}: {result}")
    return faults
