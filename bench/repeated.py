"""The repeated-call figure: every contestant calls the same input again and
again, each in a fresh process of this interpreter (repeat_calls.py), for
the time per call and the page faults per call after the first."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional

WORKER = Path(__file__).resolve().parent / "repeat_calls.py"
# (input, n, title); the faults target holds for the arrays.
INPUTS = [
    ("numpy", 10 ** 5, "numpy float64[100,000]"),
    ("numpy", 10 ** 6, "numpy float64[1,000,000]"),
    ("array", 10 ** 5, "array.array('d')[100,000]"),
    ("array", 10 ** 6, "array.array('d')[1,000,000]"),
    ("text", 10 ** 6, "one text of 1,000,000 bytes"),
]
# Faults per call after the first that still count as none: a call that
# gives its blocks back to the system faults in thousands of pages.
FAULTS_TARGET = 0.5
FAULT_TARGET_INPUTS = ("numpy", "array")


def _run(folder: Path, baseline: Optional[Path], label: str, kind: str, n: int,
         repeats: int) -> Dict[str, float]:
    command = [sys.executable, str(WORKER), str(folder), label, kind, str(n), "--repeats", str(repeats)]
    if baseline is not None:
        command += ["--baseline", str(baseline)]
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, universal_newlines=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def measure(folder: Path, baseline: Optional[Path], builds: List[str],
            repeats: int) -> List[Dict[str, object]]:
    """One row per input: each contestant's ns per call, its ratio to the
    limit loop's, first-call faults and faults per later call, and whether
    the builds met the faults target."""
    rows = []
    for kind, n, title in INPUTS:
        results = {label: _run(folder, baseline, label, kind, n, repeats) for label in [*builds, "limit"]}
        limit = results["limit"]["ns"]
        for result in results.values():
            result["ratio"] = result["ns"] / limit if limit > 0 else float("nan")
        faults_target = FAULTS_TARGET if kind in FAULT_TARGET_INPUTS else None
        rows.append({
            "name": f"repeated_{kind}_{n}",
            "title": title,
            "input": kind,
            "n": n,
            "contestants": results,
            "faults_target": faults_target,
            "met": {label: None if faults_target is None else results[label]["faults_per_call"] <= faults_target
                    for label in builds},
        })
    return rows
