"""The child side of the engine check, run in a fresh interpreter:

    python -m plotvane_engine_check.child MODULE_FILE CALLS_FILE RECORDS_FILE

Loads the block-counting module from MODULE_FILE, runs the calls and appends
one JSON record a line to RECORDS_FILE: a "start" record before each call
and an "end" record after it, each written at once, so that a call that
crashes the process is the one left without its end. The records file is
opened for every record, so that an engine that closes descriptors cannot
take the channel away. Before each call, and after the last, a marker goes
to both output streams, so that the check can tell each call's output."""

import ctypes
import errno
import faulthandler
import importlib.util
import json
import os
import sys

from . import calls_file
from .child_process import marker

LABEL_LENGTH = 100
FINDINGS_BYTES = 65536


# The child's exit status when a record could not be written: what it
# wrote to its error output before says after which call.
RECORDS_LOST_STATUS = 3
RECORDS_LOST = "plotvane-check: the records could not be written after call {} (writing the {} of call {}): {}"


class Channel:
    """The records file, opened for each record. Every record carries the
    process that wrote it, so that a forked copy of the child that goes on
    running the calls is told apart. A record that cannot be written (the
    engine filled the disk, or limited the size of files) ends the child at
    once: whatever it recorded from then on would be missing."""

    def __init__(self, path):
        self.path = path
        self.accounted = 0  # the last call whose end was written

    def write(self, **record):
        record["pid"] = os.getpid()
        try:
            descriptor = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                data = (json.dumps(record) + "\n").encode("utf-8")
                if os.write(descriptor, data) != len(data):
                    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            finally:
                os.close(descriptor)
        except OSError as error:
            self.lost(error, record)
        if record["event"] == "end":
            self.accounted = record["index"]

    def lost(self, error, record):
        """Says on the error output after which call the records stopped, and ends."""
        flush_output(ctypes.CDLL(None))
        text = RECORDS_LOST.format(self.accounted, record["event"], record.get("index", 0), error.strerror or error)
        try:
            os.write(2, (text + "\n").encode("utf-8"))
        except OSError:
            pass
        os._exit(RECORDS_LOST_STATUS)


def flush_output(c_library):
    """Sends on what the interpreter and the C library hold of stdout and stderr."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    c_library.fflush(None)


def mark_output(c_library, tag):
    flush_output(c_library)
    for descriptor in (1, 2):
        try:
            os.write(descriptor, marker(tag))
        except OSError:
            pass


class Recorder:
    """Runs each call through the module and writes what happened."""

    def __init__(self, module, channel):
        self.module = module
        self.channel = channel
        counters = ctypes.CDLL(module.__file__)
        self.watch_call = counters.plotvaneWatchCall
        self.watch_call.argtypes = [ctypes.c_long]
        self.take_findings = counters.plotvaneTakeFindings
        self.take_findings.argtypes = [ctypes.c_long, ctypes.c_char_p, ctypes.c_long]
        self.take_findings.restype = ctypes.c_long
        self.findings = ctypes.create_string_buffer(FINDINGS_BYTES)
        self.c_library = ctypes.CDLL(None)
        self.count = 0
        self.raised = None  # what the last call raised
        self.pid = os.getpid()

    def call(self, arguments, label):
        """callMethod(*arguments), recorded; returns or raises as it does.
        Calls may be open together (a calls file that switches greenlets
        inside a conversion), so each one keeps its own number."""
        self.count += 1
        index = self.count
        method = arguments[0] if arguments and isinstance(arguments[0], str) else None
        mark_output(self.c_library, str(index))
        self.channel.write(event="start", index=index, label=label, method=method)
        self.watch_call(index)
        self.take_findings(index, self.findings, FINDINGS_BYTES)  # none belongs to this call
        self.raised = None
        try:
            result = self.module.callMethod(*arguments)
        except BaseException as error:
            self.stop_if_forked(index)
            self.raised = error
            outcome = "failed" if type(error) is TypeError else "raised"
            self.end(index, outcome, "{}: {}".format(type(error).__name__, error))
            raise
        self.stop_if_forked(index)
        self.end(index, "returned", type(result).__name__)
        return result

    def stop_if_forked(self, index):
        """In a copy of the process that the engine forked during the call
        and that returned from it: records that, and ends the copy before it
        runs any more of the calls (or writes what it holds of the output)."""
        if os.getpid() != self.pid:
            self.channel.write(event="forked", index=index)
            os._exit(0)

    def end(self, index, outcome, detail):
        """The call's record, from what the watch noted under its number:
        counted per call, so that calls open together (greenlets) each get
        their own, and each block kept is counted once."""
        flush_output(self.c_library)
        self.take_findings(index, self.findings, FINDINGS_BYTES)
        watched, kept = [], []
        received = returned = 0
        for line in self.findings.value.decode("utf-8", "replace").splitlines():
            kind, _, text = line.partition("\t")
            if kind == "kept":
                routine, _, position = text.partition("\t")
                kept.append({"routine": routine, "position": int(position or 0)})
            elif kind == "received":
                received += int(text)
            elif kind == "returned":
                returned += 1
            else:
                watched.append(text)
        self.channel.write(event="end", index=index, outcome=outcome, detail=detail, received=received,
                           kept=len(kept) if kept else -returned, watched=watched,
                           kept_from=[block["routine"] for block in kept], kept_arguments=kept)

    def uncaught(self, error, path):
        """The hook of calls(): notes an exception that a call raised and the
        function let through, and lets the next statement run; raises any other."""
        if error is not self.raised:
            raise error
        self.raised = None
        lines = [frame.lineno for frame in _frames(error.__traceback__) if frame.f_code.co_filename == path]
        where = "{}:{}".format(os.path.basename(path), lines[-1]) if lines else os.path.basename(path)
        self.channel.write(event="uncaught", index=self.count,
                           detail="{}: not caught in {}(); the rest of that statement did not run".format(
                               where, calls_file.FUNCTION_NAME))


class _Frame:
    def __init__(self, traceback_entry):
        self.f_code, self.lineno = traceback_entry.tb_frame.f_code, traceback_entry.tb_lineno


def _frames(trace):
    while trace is not None:
        yield _Frame(trace)
        trace = trace.tb_next


def label_of(arguments):
    """The arguments as a call would show them, cut to a readable length."""
    text = ", ".join(repr(argument) for argument in arguments)
    return text if len(text) <= LABEL_LENGTH else text[:LABEL_LENGTH - 3] + "..."


def run_lines(recorder, steps):
    recorder.channel.write(event="planned", count=sum(isinstance(step, calls_file.Call) for step in steps))
    namespace = calls_file.new_namespace()
    for step in steps:
        if not isinstance(step, calls_file.Call):
            exec(step, namespace)
            continue
        arguments = step.arguments(namespace)  # a fault of the file itself ends the run
        try:
            result = recorder.call(arguments, step.label)
        except Exception:
            continue  # recorded; the next line runs
        if step.target is not None:
            namespace[step.target] = result


def run_function(recorder, code, path):
    namespace = calls_file.new_namespace()
    namespace[calls_file.UNCAUGHT_HOOK] = lambda error: recorder.uncaught(error, path)
    exec(code, namespace)
    namespace[calls_file.FUNCTION_NAME](lambda *arguments: recorder.call(arguments, label_of(arguments)))


def load_module(path):
    """The module of that file, entered in sys.modules under its name."""
    name = os.path.basename(path).split(".")[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def load_failure(error, module_path):
    """The module's message and the loader's own reason, which it gives as
    the OSError cause; a reason for the file beside the module copy is left
    out when there is none, the engine being loaded from where it is."""
    detail = str(error).strip()
    cause = error.__cause__
    if isinstance(cause, OSError):
        reasons = (cause.strerror or str(cause)).split("; ")
        beside = os.path.join(os.path.dirname(module_path), "plotvane.dll")
        if not os.path.exists(beside):
            reasons = [reason for reason in reasons
                       if not reason.startswith(("beside the module: " + beside, beside))] or reasons
        detail += "; the loader's reason: " + "; ".join(reasons)
    return detail


def main(module_path, calls_path, records_path):
    faulthandler.enable()
    channel = Channel(records_path)
    try:
        form, calls = calls_file.read_calls(calls_path)
    except calls_file.CallsFileError as error:
        channel.write(event="calls-invalid", detail=str(error))
        return 1
    c_library = ctypes.CDLL(None)
    try:
        module = load_module(module_path)
    except ImportError as error:
        flush_output(c_library)
        channel.write(event="import-failed", detail=load_failure(error, module_path))
        return 1
    recorder = Recorder(module, channel)
    try:
        if form == "function":
            run_function(recorder, calls, calls_path)
        else:
            run_lines(recorder, calls)
    except BaseException as error:
        mark_output(c_library, "exit")
        channel.write(event="calls-error", detail=calls_file.fault_of_the_file(calls_path, error))
        return 1
    mark_output(c_library, "exit")
    channel.write(event="finished")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
