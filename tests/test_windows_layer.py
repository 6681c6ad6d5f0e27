"""The module's Windows platform layer and engine loader, cross-built with
MinGW-w64 and run under Wine by tests/windows/run_checks.sh."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent / "windows" / "run_checks.sh"
CANNOT_RUN = 77

# Each check the command must report as passed; "/table_calls" is the same
# scenario's calls through the conversion table.
CHECKS = [
    "standin_engine_exports_undecorated_runMethod",
    "no_entry_engine_lacks_runMethod",
    "engine_beside_preferred_over_path",
    "engine_beside_preferred_over_path/table_calls",
    "bare_name_fallback_from_path",
    "bare_name_fallback_from_path/table_calls",
    "loading_error_shows_composed_path",
    "loading_error_code_of_bare_name_attempt",
    "binding_error_keeps_copy_beside",
    "binding_error_from_path",
    "module_path_259_chars_used",
    "module_path_259_chars_used/table_calls",
    "module_path_260_chars_not_obtained",
    "module_path_300_chars_searches_path",
    "module_path_300_chars_searches_path/table_calls",
]


@pytest.fixture(scope="module")
def run():
    """Runs the command once; skips only where Wine cannot be had at all."""
    if not sys.platform.startswith("linux") or shutil.which("bash") is None:
        pytest.skip("the Windows checks cross-build and run Wine on Linux")
    done = subprocess.run(["bash", str(SCRIPT)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=900)
    if done.returncode == CANNOT_RUN:
        pytest.skip(done.stdout.strip() or "this machine cannot run Wine")
    return done


def verdicts(done):
    """Maps each reported check to PASS or FAIL."""
    found = {}
    for line in done.stdout.splitlines():
        verdict, _, name = line.partition(" ")
        if verdict in ("PASS", "FAIL"):
            found[name] = verdict
    return found


def test_command_succeeds_with_summary(run):
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.fullmatch(r"checks: [1-9]\d* passed, 0 failed", run.stdout.splitlines()[-1]), run.stdout


@pytest.mark.parametrize("check", CHECKS)
def test_check_passes(run, check):
    assert verdicts(run).get(check) == "PASS", run.stdout + run.stderr


def test_every_reported_check_is_known(run):
    assert set(verdicts(run)) <= set(CHECKS), run.stdout
