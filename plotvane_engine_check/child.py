"""The child side of the engine check, run in a fresh interpreter:

    python -m plotvane_engine_check.child MODULE_FILE CALLS_FILE RECORDS_FILE

Loads the block-counting module from MODULE_FILE (the engine lies beside
it), runs the calls and appends one JSON record a line to RECORDS_FILE: a
"start" record before each call and an "end" record after it, each written
at once, so that a call that crashes the process is the one left without its
end."""

import ctypes
import faulthandler
import importlib.util
import json
import os
import sys
import traceback

from . import calls_file

LABEL_LENGTH = 100


class Recorder:
    """Runs each call through the module and writes what happened."""

    def __init__(self, module, records_path):
        self.module = module
        self.records = os.open(records_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        counters = ctypes.CDLL(module.__file__)
        self.outstanding = counters.plotvaneOutstandingBlocks
        self.handed_out = counters.plotvaneBlocksHandedOut
        self.outstanding.restype = self.handed_out.restype = ctypes.c_long
        self.count = 0

    def write(self, **record):
        os.write(self.records, (json.dumps(record) + "\n").encode("utf-8"))

    def call(self, arguments, label):
        """callMethod(*arguments), recorded; returns or raises as it does."""
        self.count += 1
        method = arguments[0] if arguments and isinstance(arguments[0], str) else None
        self.write(event="start", index=self.count, label=label, method=method)
        outstanding, handed_out = self.outstanding(), self.handed_out()
        try:
            result = self.module.callMethod(*arguments)
        except BaseException as error:
            outcome = "failed" if type(error) is TypeError else "raised"
            self.end(outstanding, handed_out, outcome, "{}: {}".format(type(error).__name__, error))
            raise
        self.end(outstanding, handed_out, "returned", type(result).__name__)
        return result

    def end(self, outstanding, handed_out, outcome, detail):
        self.write(event="end", index=self.count, outcome=outcome, detail=detail,
                   received=self.handed_out() - handed_out, kept=self.outstanding() - outstanding)


def label_of(arguments):
    """The arguments as a call would show them, cut to a readable length."""
    text = ", ".join(repr(argument) for argument in arguments)
    return text if len(text) <= LABEL_LENGTH else text[:LABEL_LENGTH - 3] + "..."


def run_lines(recorder, steps):
    recorder.write(event="planned", count=sum(isinstance(step, calls_file.Call) for step in steps))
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


def run_function(recorder, code):
    namespace = calls_file.new_namespace()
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


def main(module_path, calls_path, records_path):
    faulthandler.enable()
    try:
        form, calls = calls_file.read_calls(calls_path)
    except calls_file.CallsFileError as error:
        return write_alone(records_path, event="calls-invalid", detail=str(error))
    try:
        module = load_module(module_path)
    except ImportError as error:
        return write_alone(records_path, event="import-failed", detail=str(error).strip())
    recorder = Recorder(module, records_path)
    try:
        if form == "function":
            run_function(recorder, calls)
        else:
            run_lines(recorder, calls)
    except BaseException:
        recorder.write(event="calls-error", detail=traceback.format_exc(limit=-3))
        return 1
    recorder.write(event="finished")
    return 0


def write_alone(records_path, **record):
    with open(records_path, "a", encoding="utf-8") as records:
        records.write(json.dumps(record) + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
