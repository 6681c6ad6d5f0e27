"""The engine check's command line:

    python -m plotvane_engine_check ENGINE CALLS [--module NAME] [--sanitize]
                                    [--timeout SECONDS] [--json] [--verbose]

Exit status 0 when every call passed through every module, 1 when one did
not, 2 when the check could not be made whole: the engine would not load,
the calls file has a fault of its own or makes no call, or a module is missing."""

import argparse
import os
import sys
import tempfile

from . import report, runs, sanitizer
from .child_process import become_subreaper

DESCRIPTION = (
    "Runs a file of callMethod calls against a chart engine through a block-counting copy of each "
    "module, in a child process of its own, and reports per call whether every string and array was "
    "given back, whether an exception was left, whether a routine's failure or a result was mishandled, "
    "and whether anything crashed or ran out of time, with the engine's output.")
EPILOG = (
    "An engine file named plotvane.dll is run from where it is, its folder first on the library search "
    "path, so that libraries beside it ($ORIGIN) are found; an engine file of another name is copied as "
    "plotvane.dll together with the files and links beside it (not the folders). Without --sanitize, "
    "a block given back twice or used after it was given back is seen only when it crashes the process. "
    "Exit status: 0 passed, 1 failed, 2 not checked.")


def program_name():
    """The name the check was started by: its command, or python -m."""
    started = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return "plotvane-engine-check" if started.startswith("plotvane-engine-check") else \
        "python -m plotvane_engine_check"


def parse_command_line(arguments):
    parser = argparse.ArgumentParser(prog=program_name(), description=DESCRIPTION, epilog=EPILOG)
    parser.add_argument("engine", help="the engine library (named plotvane.dll: run where it is; "
                                       "else copied with the files beside it)")
    parser.add_argument("calls", help="a Python file: one call a line (the arguments of callMethod), "
                                      "or a function calls(callMethod)")
    parser.add_argument("--module", action="append", choices=list(runs.MODULE_NAMES),
                        help="check through this module only (may be given twice; default: both)")
    parser.add_argument("--sanitize", action="store_true",
                        help="preload the AddressSanitizer and UndefinedBehaviorSanitizer runtimes")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds allowed for each module's run (default: 300)")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    parser.add_argument("--verbose", action="store_true",
                        help="show the engine's output for every call, not only for those with problems")
    return parser.parse_args(arguments)


def chosen_modules(wanted):
    """The counting modules to run through, or the text that says which is missing."""
    installed = runs.counting_modules()
    names = [name for name, _ in installed]
    missing = [name for name in (wanted or []) if name not in names]
    if not installed:
        return None, "no block-counting module installed in " + runs.COUNTING_FOLDER
    if missing:
        return None, "no block-counting {} module installed in {} (installed: {})".format(
            " or ".join(missing), runs.COUNTING_FOLDER, ", ".join(names))
    return [module for module in installed if wanted is None or module[0] in wanted], None


def say(text, stream=None):
    """Prints text whole on a stream of any encoding: what the stream's
    encoding cannot hold (an engine's output, a path) is replaced."""
    stream = stream or sys.stdout
    encoding = getattr(stream, "encoding", None) or "utf-8"
    stream.write((text + "\n").encode(encoding, "replace").decode(encoding, "replace"))
    stream.flush()


def complain(text):
    say("engine check: " + text, sys.stderr)


def run_modules(modules, engine, calls_path, environment, timeout):
    """Each module's run, the engine staged once for all of them when it is
    not run in place."""
    if runs.runs_in_place(engine):
        return [runs.run_module(name, path, engine, None, calls_path, environment, timeout)
                for name, path in modules]
    with tempfile.TemporaryDirectory(prefix="plotvane-check-engine-") as staged:
        runs.stage_engine(engine, staged)
        return [runs.run_module(name, path, engine, staged, calls_path, environment, timeout)
                for name, path in modules]


def main(arguments=None):
    options = parse_command_line(sys.argv[1:] if arguments is None else arguments)
    engine, calls_path = os.path.abspath(options.engine), os.path.abspath(options.calls)
    for path in (engine, calls_path):
        if not os.path.isfile(path):
            complain("no such file: " + path)
            return 2
    modules, missing = chosen_modules(options.module)
    if missing is not None:
        complain(missing)
        return 2
    environment = runs.child_environment(os.environ)
    if options.sanitize:
        try:
            environment = sanitizer.sanitized_environment(engine, environment)
        except sanitizer.SanitizerError as error:
            complain(str(error))
            return 2
    elif sanitizer.linked_runtimes(engine):
        complain("the engine is built with a sanitizer; run the check with --sanitize")
        return 2
    # Every process the engine starts stays a descendant of the check, even
    # one in a session of its own whose parent ended, to be reported and ended.
    become_subreaper()
    try:
        results = run_modules(modules, engine, calls_path, environment, options.timeout)
    except OSError as error:
        complain("NOT CHECKED: the check could not be set up: {}".format(error))
        return 2
    if options.json:
        say(report.json_report(engine, calls_path, results, sanitized=options.sanitize))
    else:
        say(report.text_report(engine, calls_path, results, sanitized=options.sanitize, verbose=options.verbose))
    if any(run.not_checked is not None for run in results):
        return 2
    return 1 if any(run.problem_count() for run in results) else 0


if __name__ == "__main__":
    sys.exit(main())
