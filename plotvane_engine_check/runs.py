"""Runs the calls against the engine through one module: a copy of the
block-counting module in a fresh folder, loaded in a fresh interpreter in a
child process; then reads what the child recorded and how it ended.

An engine file named plotvane.dll is loaded from where it is (its folder
first on the library search path, so that libraries it finds through
$ORIGIN are found); an engine of another name is copied as plotvane.dll
with the rest of its folder beside the module copy."""

import json
import os
import re
import shutil
import signal
import sys
import tempfile

from .child_process import run_child

ENGINE_FILE = "plotvane.dll"
MODULE_NAMES = ("pyplotvane3x", "pyplotvane32")
PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
COUNTING_FOLDER = os.path.join(PACKAGE_FOLDER, "counting")
REPORT_LINES = 30
RECORDS_FILE = "plotvane-check-records.jsonl"
# The watch's finding of a handle that a later call used.
KEPT_HANDLE = re.compile(r"(\w+) was given a handle kept from call (\d+) \(its argument (\d+)\)")


def counting_modules():
    """(module name, file) of each block-counting module installed with the
    check, the stable-ABI one first."""
    if not os.path.isdir(COUNTING_FOLDER):
        return []
    found = []
    for file_name in os.listdir(COUNTING_FOLDER):
        name = file_name.split(".")[0]
        if name in MODULE_NAMES and file_name.endswith((".so", ".pyd")):
            found.append((name, os.path.join(COUNTING_FOLDER, file_name)))
    return sorted(found, key=lambda module: module[0] != "pyplotvane3x")


class CallResult:
    """One call: what it was, how it ended, how many strings and arrays the
    engine received during it and did not give back, what the module's
    watch saw it do wrong, and its output."""

    def __init__(self, start):
        self.index, self.label, self.method = start["index"], start["label"], start["method"]
        self.outcome, self.detail = "crashed", None
        self.received = self.kept = 0
        self.kept_from = []  # the routine that handed out each block kept
        self.watched = []  # what the watch found, one text each
        self.uncaught = None  # where a calls() function let its exception through
        self.handles_used_later = []  # problems of a handle of this call that a later call used
        self.stdout = self.stderr = ""

    def finish(self, end):
        self.outcome, self.detail = end["outcome"], end["detail"]
        self.received, self.kept = end["received"], end["kept"]
        self.kept_from = end.get("kept_from", [])
        self.watched = end.get("watched", [])

    def problems(self, ending):
        found = []
        if self.kept > 0:
            named = " (from {})".format(", ".join(self.kept_from)) if self.kept_from else ""
            found.append("{} of the {} strings and arrays it received not given back{}".format(
                self.kept, self.received, named))
        elif self.kept < 0:
            found.append("{} more strings or arrays given back than it received in this call".format(
                -self.kept))
        found += self.watched + self.handles_used_later
        if self.outcome == "raised":
            found.append("left an exception behind: callMethod raised it instead of returning or "
                         "raising the engine's TypeError")
        if self.outcome == "crashed":
            found.append("crashed: {}".format(ending))
        if self.outcome == "timeout":
            found.append("TIMEOUT: {}".format(ending))
        return found


class ModuleRun:
    """Every call through one module, and what stopped the run early: the
    engine failed to load, the calls file failed, the process ended or ran
    out of time; and what went wrong after the last call."""

    def __init__(self, module):
        self.module = module
        self.calls = []
        self.not_checked = None  # why the check is not whole: the engine or the calls file
        self.calls_error = None  # the calls file's own fault
        self.crash = None  # how the process ended while a call or the loading ran
        self.timed_out = False
        self.after_calls = []  # problems after the calls: the exit, processes left running
        self.stderr_tail = ""  # the error output at a crash: a sanitizer's report, a traceback
        self.load_output = self.exit_output = ("", "")  # (stdout, stderr) before the calls, after them
        self.planned = None  # how many calls the file holds, when it is one a line

    def stopped_before_calls(self):
        """True when the process ended before any call began."""
        return self.crash is not None and not any(call.outcome in ("crashed", "timeout") for call in self.calls)

    def problem_count(self):
        count = sum(1 for call in self.calls if call.problems(self.crash))
        count += len(self.after_calls)
        if self.stopped_before_calls():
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


def apply_record(run, record, timeout):
    """Enters one of the child's records into run."""
    event = record["event"]
    if event == "start":
        run.calls.append(CallResult(record))
    elif event == "end":
        run.calls[-1].finish(record)
    elif event == "uncaught":
        run.calls[-1].uncaught = record["detail"]
    elif event == "import-failed":
        run.not_checked = "the module could not load the engine: " + record["detail"]
    elif event in ("calls-invalid", "calls-error"):
        run.not_checked = run.calls_error = record["detail"]
    elif event == "planned":
        run.planned = record["count"]
    return event == "finished"


def note_kept_handles(run):
    """Gives each call whose handle a later call used the problem as well."""
    by_index = {call.index: call for call in run.calls}
    for call in run.calls:
        for text in call.watched:
            found = KEPT_HANDLE.match(text)
            keeper = by_index.get(int(found.group(2))) if found else None
            if keeper is not None:
                keeper.handles_used_later.append(
                    "kept the handle of its argument {} after the call: call {} ({}) gave it to {}".format(
                        found.group(3), call.index, call.label, found.group(1)))


def interpret(module, records, ending, timeout):
    run = ModuleRun(module)
    finished = False
    for record in records:
        finished = apply_record(run, record, timeout) or finished
    note_kept_handles(run)
    error_lines = ending.stderr.all_text().splitlines()
    report_start = sanitizer_report(error_lines)
    if report_start is None:
        run.stderr_tail = "\n".join(error_lines[-REPORT_LINES:])
    else:
        run.stderr_tail = "\n".join(error_lines[report_start:report_start + REPORT_LINES])
    for call in run.calls:
        call.stdout, call.stderr = ending.stdout.text(str(call.index)), ending.stderr.text(str(call.index))
    run.load_output = (ending.stdout.text("load"), ending.stderr.text("load"))
    run.exit_output = (ending.stdout.text("exit"), ending.stderr.text("exit"))
    described = describe_ending(ending.status, timeout)
    if report_start is not None:
        described += ": " + error_lines[report_start].strip()
    if not finished and run.not_checked is None:
        run.crash = described
        run.timed_out = ending.timed_out
        if ending.timed_out and run.calls and run.calls[-1].outcome == "crashed":
            run.calls[-1].outcome = "timeout"
    elif finished and ending.status != 0:
        run.after_calls.append("after the last call: {} (at the process's exit: a library destructor "
                               "or an exit handler of the engine)".format(described))
    if ending.left_over:
        listed = ", ".join("{} ({})".format(pid, name) for pid, name in ending.left_over)
        run.after_calls.append("{} process(es) of the engine still running after the check's process "
                               "ended, now ended by the check: {}".format(len(ending.left_over), listed))
    if finished and run.not_checked is None and not run.calls:
        run.not_checked = "no calls: the calls file made no call"
    return run


def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as records:
        return [json.loads(line) for line in records if line.endswith("\n")]


def runs_in_place(engine):
    """True when the engine is loaded from where it is, not copied."""
    return os.path.basename(engine) == ENGINE_FILE


def place_engine(engine, folder, environment):
    """Makes the engine found by the module copy in folder: from where it is,
    or copied with the rest of its own folder; returns the environment."""
    environment = dict(environment)
    source_folder = os.path.dirname(engine)
    if runs_in_place(engine):
        existing = environment.get("LD_LIBRARY_PATH")
        environment["LD_LIBRARY_PATH"] = source_folder + (os.pathsep + existing if existing else "")
        return environment
    for name in os.listdir(source_folder):
        path = os.path.join(source_folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.copytree(path, os.path.join(folder, name), symlinks=True)
        else:
            shutil.copy2(path, os.path.join(folder, name), follow_symlinks=False)
    shutil.copy2(engine, os.path.join(folder, ENGINE_FILE))
    return environment


def run_module(module, module_file, engine, calls_path, environment, timeout):
    """Runs every call through a copy of module_file, with the engine."""
    with tempfile.TemporaryDirectory(prefix="plotvane-check-") as folder:
        environment = place_engine(engine, folder, environment)
        module_copy = os.path.join(folder, os.path.basename(module_file))
        shutil.copy2(module_file, module_copy)
        records_path = os.path.join(folder, RECORDS_FILE)
        if os.path.exists(records_path):
            os.remove(records_path)
        command = [sys.executable, "-m", "plotvane_engine_check.child", module_copy,
                   os.path.abspath(calls_path), records_path]
        ending = run_child(command, folder, environment, timeout)
        return interpret(module, read_records(records_path), ending, timeout)


def child_environment(base):
    """base with this package importable first, wherever it was run from."""
    environment = dict(base)
    parent = os.path.dirname(PACKAGE_FOLDER)
    existing = environment.get("PYTHONPATH")
    environment["PYTHONPATH"] = parent + (os.pathsep + existing if existing else "")
    return environment
