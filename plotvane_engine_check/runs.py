"""Runs the calls against the engine through one module: a copy of the
block-counting module in a fresh folder, loaded in a fresh interpreter in a
child process; then reads what the child recorded and how it ended.

An engine file named plotvane.dll is loaded from where it is (its folder
first on the library search path, so that libraries it finds through
$ORIGIN are found); an engine of another name is copied as plotvane.dll,
with the regular files and links beside it, next to the module copy."""

import json
import os
import re
import shutil
import signal
import stat
import sys
import tempfile

from .child import RECORDS_LOST_STATUS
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
        self.kept_arguments = []  # each block kept: {"routine": ..., "position": argument's position}
        self.forked = None  # what a forked copy of the process did after this call
        self.watched = []  # what the watch found, one text each
        self.uncaught = None  # where a calls() function let its exception through
        self.handles_used_later = []  # problems of a handle of this call that a later call used
        self.stdout = self.stderr = ""

    def finish(self, end):
        self.outcome, self.detail = end["outcome"], end["detail"]
        self.received, self.kept = end["received"], end["kept"]
        self.kept_from = end.get("kept_from", [])
        self.kept_arguments = end.get("kept_arguments", [])
        self.watched = end.get("watched", [])

    def problems(self, ending):
        found = []
        if self.kept > 0:
            named = " ({})".format(", ".join(kept_argument(block) for block in self.kept_arguments)) \
                if self.kept_arguments else ""
            found.append("{} of the {} strings and arrays it received not given back{}".format(
                self.kept, self.received, named))
        elif self.kept < 0:
            found.append("{} more strings or arrays given back than it received in this call".format(
                -self.kept))
        found += self.watched + self.handles_used_later
        if self.forked is not None:
            found.append(self.forked)
        if self.outcome == "raised":
            found.append("left an exception behind: callMethod raised it instead of returning or "
                         "raising the engine's TypeError")
        if self.outcome == "crashed":
            found.append("crashed: {}".format(ending))
        if self.outcome == "timeout":
            found.append("TIMEOUT: {}".format(ending))
        return found


def kept_argument(block):
    """Where a kept block came from, as the report says it."""
    if block["position"] > 0:
        return "argument {} read by {}".format(block["position"], block["routine"])
    return "a handle of another call read by {}".format(block["routine"])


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


def call_numbered(run, record):
    """The call the record belongs to: calls may be open together."""
    return next((call for call in reversed(run.calls) if call.index == record["index"]), run.calls[-1])


def apply_record(run, record, timeout):
    """Enters one of the child's records into run."""
    event = record["event"]
    if event == "start":
        run.calls.append(CallResult(record))
    elif event == "end":
        call_numbered(run, record).finish(record)
    elif event == "uncaught":
        call_numbered(run, record).uncaught = record["detail"]
    elif event == "import-failed":
        run.not_checked = "the module could not load the engine: " + record["detail"]
    elif event in ("calls-invalid", "calls-error"):
        run.not_checked = run.calls_error = record["detail"]
    elif event == "forked":
        call_numbered(run, record).forked = record["detail"]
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


def own_records(run, records, pid):
    """The records the child itself wrote. A forked copy of the child that
    returned from the engine writes a "forked" record and ends; that, or
    any other record of another process, makes a problem of the call it
    came from."""
    own, copies = [], {}
    for record in records:
        writer = record.get("pid", pid)
        if writer == pid:
            own.append(record)
        else:
            copies.setdefault(writer, []).append(record)
    starts = {record["index"]: record for record in own if record["event"] == "start"}
    for writer, written in copies.items():
        first = written[0]
        index = first.get("index", 0) - (1 if first["event"] == "start" else 0)
        text = ("forked during this call: the copy of the process (pid {}) returned from the engine and would "
                "have gone on running the calls (the check ended it)").format(writer)
        if index in starts:
            own.insert(own.index(starts[index]) + 1, {"event": "forked", "index": index, "detail": text})
        else:
            run.after_calls.append("a copy of the process (pid {}) that the engine forked went on running "
                                   "the calls".format(writer))
    return own


def records_lost(ending):
    """(the last call accounted for, the record that failed, its call, the
    reason) when the child could not write a record, else None."""
    if ending.status != RECORDS_LOST_STATUS:
        return None
    found = re.findall(r"plotvane-check: the records could not be written after call (\d+) "
                       r"\(writing the (\S+) of call (\d+)\): (.*)", ending.stderr.all_text())
    if not found:
        return None, None, None, "the child's exit status says so"
    accounted, event, index, reason = found[-1]
    return int(accounted), event, int(index), reason.strip()


def interpret(module, records, ending, timeout, pid=None):
    run = ModuleRun(module)
    finished = False
    for record in own_records(run, records, pid):
        finished = apply_record(run, record, timeout) or finished
    lost = records_lost(ending)
    if lost is not None:
        accounted, event, index, reason = lost
        labels = {call.index: call.label for call in run.calls}
        if accounted is None:
            after = ""
        elif accounted == 0:
            after = " before the first call ended"
        else:
            after = " after call {} ({})".format(accounted, labels.get(accounted, "?"))
        if event == "end" and index in labels:
            after += ", at the end of call {} ({}), which ran but is not accounted for".format(index, labels[index])
        run.calls = [call for call in run.calls if accounted is None or call.index <= accounted]
        run.not_checked = "the records could not be written{}: {}; what the calls did from there on is " \
                          "not known (the engine may have filled the disk or limited the size of files)".format(
                              after, reason)
        finished = True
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
    elif finished and ending.status != 0 and lost is None:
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
    found = []
    with open(path, encoding="utf-8", errors="replace") as records:
        for line in records:
            try:
                found.append(json.loads(line))
            except ValueError:
                continue  # cut short: a write that ran out of room
    return found


def runs_in_place(engine):
    """True when the engine is loaded from where it is, not copied."""
    return os.path.basename(engine) == ENGINE_FILE


def stage_engine(engine, folder):
    """Copies into folder, once for every module's run, what an engine of
    another name than plotvane.dll can need: itself as plotvane.dll and the
    regular files and symbolic links beside it (libraries it finds through
    $ORIGIN, data files), not what is in folders below it, nor pipes,
    sockets or devices. OSError when something cannot be copied."""
    source_folder = os.path.dirname(engine)
    for name in os.listdir(source_folder):
        path = os.path.join(source_folder, name)
        kind = os.lstat(path).st_mode
        if stat.S_ISLNK(kind):
            os.symlink(os.readlink(path), os.path.join(folder, name))
        elif stat.S_ISREG(kind) and name != ENGINE_FILE:
            shutil.copy2(path, os.path.join(folder, name))
    shutil.copy2(engine, os.path.join(folder, ENGINE_FILE))


def place_engine(engine, staged, folder, environment):
    """Makes the engine found by the module copy in folder: from where it is,
    or as staged (stage_engine) beside it, linked where the file system
    allows; returns the environment."""
    environment = dict(environment)
    if staged is None:
        existing = environment.get("LD_LIBRARY_PATH")
        environment["LD_LIBRARY_PATH"] = os.path.dirname(engine) + (os.pathsep + existing if existing else "")
        return environment
    for name in os.listdir(staged):
        path, target = os.path.join(staged, name), os.path.join(folder, name)
        if os.path.islink(path):
            os.symlink(os.readlink(path), target)
            continue
        try:
            os.link(path, target)
        except OSError:
            shutil.copy2(path, target)
    return environment


def run_module(module, module_file, engine, staged, calls_path, environment, timeout):
    """Runs every call through a copy of module_file, with the engine (as
    staged, when it is not run in place)."""
    with tempfile.TemporaryDirectory(prefix="plotvane-check-") as folder:
        environment = place_engine(engine, staged, folder, environment)
        module_copy = os.path.join(folder, os.path.basename(module_file))
        shutil.copy2(module_file, module_copy)
        records_path = os.path.join(folder, RECORDS_FILE)
        if os.path.exists(records_path):
            os.remove(records_path)
        command = [sys.executable, "-m", "plotvane_engine_check.child", module_copy,
                   os.path.abspath(calls_path), records_path]
        ending = run_child(command, folder, environment, timeout)
        return interpret(module, read_records(records_path), ending, timeout, ending.pid)


def child_environment(base):
    """base with this package importable first, wherever it was run from."""
    environment = dict(base)
    parent = os.path.dirname(PACKAGE_FOLDER)
    existing = environment.get("PYTHONPATH")
    environment["PYTHONPATH"] = parent + (os.pathsep + existing if existing else "")
    return environment
