"""The stable-ABI module uses only symbols of the stable ABI's baseline."""

import json
import subprocess
import sys

import pytest


def test_stable_abi_module_stays_within_the_baseline(artifacts):
    pytest.importorskip("abi3audit", reason="abi3audit has no release for this interpreter")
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
