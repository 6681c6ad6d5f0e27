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
import faulthandler
import importlib.util
import json
import os
import sys

from . import calls_file
from .child_process import marker

LABEL_LENGTH = 100
FINDINGS_BYTES = 65536


class Channel:
    """The records file, opened for each record."""

    def __init__(self, path):
        self.path = path

    def write(self, **record):
        descriptor = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(descriptor, (json.dumps(record) + "\n").encode("utf-8"))
        finally:
            os.close(descriptor)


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
        self.outstanding = counters.plotvaneOutstandingBlocks
        self.handed_out = counters.plotvaneBlocksHandedOut
        self.outstanding.restype = self.handed_out.restype = ctypes.c_long
        self.watch_call = counters.plotvaneWatchCall
        self.watch_call.argtypes = [ctypes.c_long]
        self.take_findings = counters.plotvaneTakeFindings
        self.take_findings.argtypes = [ctypes.c_char_p, ctypes.c_long]
        self.take_findings.restype = ctypes.c_long
        self.findings = ctypes.create_string_buffer(FINDINGS_BYTES)
        self.c_library = ctypes.CDLL(None)
        self.count = 0
        self.raised = None  # what the last call raised

    def call(self, arguments, label):
        """callMethod(*arguments), recorded; returns or raises as it does."""
        self.count += 1
        method = arguments[0] if arguments and isinstance(arguments[0], str) else None
        mark_output(self.c_library, str(self.count))
        self.channel.write(event="start", index=self.count, label=label, method=method)
        self.watch_call(self.count)
        self.take_findings(self.findings, FINDINGS_BYTES)  # none belongs to this call
        outstanding, handed_out = self.outstanding(), self.handed_out()
        self.raised = None
        try:
            result = self.module.callMethod(*arguments)
        except BaseException as error:
            self.raised = error
            outcome = "failed" if type(error) is TypeError else "raised"
            self.end(outstanding, handed_out, outcome, "{}: {}".format(type(error).__name__, error))
            raise
        self.end(outstanding, handed_out, "returned", type(result).__name__)
        return result

    def end(self, outstanding, handed_out, outcome, detail):
        flush_output(self.c_library)
        self.take_findings(self.findings, FINDINGS_BYTES)
        watched, kept_from = [], []
        for line in self.findings.value.decode("utf-8", "replace").splitlines():
            kind, _, text = line.partition("\t")
            (kept_from if kind == "kept" else watched).append(text)
        self.channel.write(event="end", index=self.count, outcome=outcome, detail=detail,
                           received=self.handed_out() - handed_out, kept=self.outstanding() - outstanding,
                           watched=watched, kept_from=kept_from)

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
