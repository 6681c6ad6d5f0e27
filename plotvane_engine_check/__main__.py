"""The engine check's command line:

    python -m plotvane_engine_check ENGINE CALLS [--module NAME] [--sanitize]
                                    [--timeout SECONDS] [--json]

Exit status 0 when every call passed through every module, 1 when one did
not, 2 when the check could not be made."""

import argparse
import os
import sys

from . import report, runs, sanitizer


def parse_command_line(arguments):
    parser = argparse.ArgumentParser(
        prog="python -m plotvane_engine_check",
        description="Runs a file of callMethod calls against a chart engine through a block-counting "
                    "copy of each module, in a child process, and reports per call whether every "
                    "string and array was given back, whether an exception was left and whether "
                    "anything crashed.")
    parser.add_argument("engine", help="the engine library (any file name; it is copied as plotvane.dll)")
    parser.add_argument("calls", help="a Python file: one call a line (the arguments of callMethod), "
                                      "or a function calls(callMethod)")
    parser.add_argument("--module", action="append", choices=["pyplotvane3x", "pyplotvane32"],
                        help="check through this module only (may be given twice; default: both)")
    parser.add_argument("--sanitize", action="store_true",
                        help="preload the AddressSanitizer and UndefinedBehaviorSanitizer runtimes")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds allowed for each module's run (default: 300)")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    return parser.parse_args(arguments)


def main(arguments=None):
    options = parse_command_line(sys.argv[1:] if arguments is None else arguments)
    engine, calls_path = os.path.abspath(options.engine), os.path.abspath(options.calls)
    for path in (engine, calls_path):
        if not os.path.isfile(path):
            print("engine check: no such file: " + path, file=sys.stderr)
            return 2
    modules = [m for m in runs.counting_modules() if options.module is None or m[0] in options.module]
    if not modules:
        print("engine check: no block-counting module installed in " + runs.COUNTING_FOLDER, file=sys.stderr)
        return 2
    environment = runs.child_environment(os.environ)
    if options.sanitize:
        try:
            environment = sanitizer.sanitized_environment(engine, environment)
        except sanitizer.SanitizerError as error:
            print("engine check: " + str(error), file=sys.stderr)
            return 2
    elif sanitizer.linked_runtimes(engine):
        print("engine check: the engine is built with a sanitizer; run the check with --sanitize",
              file=sys.stderr)
        return 2
    results = [runs.run_module(name, path, engine, calls_path, environment, options.timeout)
               for name, path in modules]
    show = report.json_report if options.json else report.text_report
    print(show(engine, calls_path, results))
    if any(run.not_checked is not None for run in results):
        return 2
    return 1 if any(run.problem_count() for run in results) else 0


if __name__ == "__main__":
    sys.exit(main())
