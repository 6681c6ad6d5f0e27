"""The stable-ABI module uses only symbols of the stable ABI's baseline."""

import json
import subprocess
import sys

import pytest


def test_stable_abi_module_stays_within_the_baseline(artifacts):
    # Earlier releases count a local copy of an inline function, such as
    # Py_TYPE in a build without optimisation, as a use of the interpreter's.
    pytest.importorskip("abi3audit", minversion="0.0.25",
                        reason="abi3audit 0.0.25 or later, which needs Python 3.9, is not installed")
    done = subprocess.run(
        [sys.executable, "-m", "abi3audit", "--strict", "--report", "--assume-minimum-abi3", "3.2",
         str(artifacts.module("pyplotvane3x"))],
        capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    (spec,) = json.loads(done.stdout)["specs"].values()
    result = spec["object"]["result"]
    assert result["is_abi3"] and result["is_abi3_baseline_compatible"]
    assert result["computed"] == "3.2"
    assert result["non_abi3_symbols"] == [] and result["future_abi3_objects"] == {}
