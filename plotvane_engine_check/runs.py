"""Runs the calls against the engine through one module: a copy of the
block-counting module with the engine beside it in a fresh folder, loaded in
a fresh interpreter in a child process; then reads what the child recorded."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

ENGINE_FILE = "plotvane.dll"
PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
COUNTING_FOLDER = os.path.join(PACKAGE_FOLDER, "counting")
REPORT_LINES = 30


def counting_modules():
    """(module name, file) of each block-counting module installed with the
    check, the stable-ABI one first."""
    if not os.path.isdir(COUNTING_FOLDER):
        return []
    found = []
    for file_name in os.listdir(COUNTING_FOLDER):
        name = file_name.split(".")[0]
        if name in ("pyplotvane3x", "pyplotvane32") and file_name.endswith((".so", ".pyd")):
            found.append((name, os.path.join(COUNTING_FOLDER, file_name)))
    return sorted(found, key=lambda module: module[0] != "pyplotvane3x")


class CallResult:
    """One call: what it was, how it ended and how many strings and arrays
    the engine received during it and did not give back."""

    def __init__(self, start):
        self.index, self.label, self.method = start["index"], start["label"], start["method"]
        self.outcome, self.detail = "crashed", None
        self.received = self.kept = 0

    def finish(self, end):
        self.outcome, self.detail = end["outcome"], end["detail"]
        self.received, self.kept = end["received"], end["kept"]

    def problems(self, crash):
        found = []
        if self.kept > 0:
            found.append("{} of the {} strings and arrays it received not given back".format(
                self.kept, self.received))
        elif self.kept < 0:
            found.append("{} more strings or arrays given back than it received in this call".format(
                -self.kept))
        if self.outcome == "raised":
            found.append("left an exception behind: callMethod raised it instead of returning or "
                         "raising the engine's TypeError")
        if self.outcome == "crashed":
            found.append("crashed: {}".format(crash))
        return found


class ModuleRun:
    """Every call through one module, and what stopped the run early: the
    engine failed to load, the calls file failed, or the process ended."""

    def __init__(self, module):
        self.module = module
        self.calls = []
        self.not_checked = None  # why nothing ran: the engine or the calls file
        self.calls_error = None
        self.crash = None
        self.output = ""
        self.planned = None  # how many calls the file holds, when it is one a line

    def problem_count(self):
        count = sum(1 for call in self.calls if call.problems(self.crash))
        if self.calls_error is not None:
            count += 1
        if self.crash is not None and not any(call.outcome == "crashed" for call in self.calls):
            count += 1
        return count


def describe_ending(status, timeout):
    if status is None:
        return "did not finish within {} seconds".format(timeout)
    if status < 0:
        try:
            return "killed by signal {}".format(signal.Signals(-status).name)
        except ValueError:
            return "killed by signal {}".format(-status)
    return "the process ended with exit status {}".format(status)


def sanitizer_report(lines):
    """Where a sanitizer report begins in the child's error output, or None."""
    for number, line in enumerate(lines):
        if "ERROR: AddressSanitizer" in line or "runtime error:" in line:
            return number
    return None


def interpret(module, records, status, output, timeout):
    run = ModuleRun(module)
    lines = output.splitlines()
    report_start = sanitizer_report(lines)
    if report_start is None:
        run.output = "\n".join(lines[-REPORT_LINES:])
    else:
        run.output = "\n".join(lines[report_start:report_start + REPORT_LINES])
    finished = False
    for record in records:
        event = record["event"]
        if event == "start":
            run.calls.append(CallResult(record))
        elif event == "end":
            run.calls[-1].finish(record)
        elif event == "import-failed":
            run.not_checked = "the module could not load the engine: " + record["detail"]
        elif event == "calls-invalid":
            run.not_checked = record["detail"]
        elif event == "calls-error":
            run.calls_error = record["detail"]
        elif event == "planned":
            run.planned = record["count"]
        elif event == "finished":
            finished = True
    if not finished and run.not_checked is None and run.calls_error is None:
        ending = describe_ending(status, timeout)
        if report_start is not None:
            ending += ": " + lines[report_start].strip()
        run.crash = ending
    return run


def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as records:
        return [json.loads(line) for line in records if line.endswith("\n")]


def run_module(module, module_file, engine, calls_path, environment, timeout):
    """Runs every call through a copy of module_file beside a copy of engine."""
    with tempfile.TemporaryDirectory(prefix="plotvane-check-") as folder:
        module_copy = os.path.join(folder, os.path.basename(module_file))
        shutil.copy2(module_file, module_copy)
        shutil.copy2(engine, os.path.join(folder, ENGINE_FILE))
        records_path = os.path.join(folder, "records.jsonl")
        command = [sys.executable, "-m", "plotvane_engine_check.child", module_copy,
                   os.path.abspath(calls_path), records_path]
        try:
            done = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
            status, output = done.returncode, done.stderr
        except subprocess.TimeoutExpired as expired:
            status, output = None, expired.stderr or b""
        return interpret(module, read_records(records_path), status,
                         output.decode("utf-8", "replace"), timeout)


def child_environment(base):
    """base with this package importable first, wherever it was run from."""
    environment = dict(base)
    parent = os.path.dirname(PACKAGE_FOLDER)
    existing = environment.get("PYTHONPATH")
    environment["PYTHONPATH"] = parent + (os.pathsep + existing if existing else "")
    return environment
