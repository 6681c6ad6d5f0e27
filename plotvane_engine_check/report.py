"""The check's report: one line a call for each module, every problem under
its call with the engine's output during it, and a last line with the
verdict and the methods that failed."""

import json

LABEL_WIDTH = 44
DETAIL_LENGTH = 120
OUTPUT_LINES = 10
PROBLEM_INDENT = "           "
# What only the sanitizer runtimes see, named in every report of a run without them.
UNSEEN_WITHOUT_SANITIZER = ("not seen without --sanitize: a block given back twice, or read or written "
                            "after it was given back, unless the process crashes")


def _shortened(text):
    text = " ".join(text.split())
    return text if len(text) <= DETAIL_LENGTH else text[:DETAIL_LENGTH - 3] + "..."


def _ending(call):
    if call.outcome == "returned":
        return "returned " + ("None" if call.detail == "NoneType" else call.detail)
    return call.detail or ""


def _status(call, problems):
    if not problems:
        return "ok"
    return {"crashed": "CRASH", "timeout": "TIMEOUT"}.get(call.outcome, "PROBLEM")


def _output_lines(stdout, stderr, indent):
    """The last lines of each stream that has output, under its name."""
    lines = []
    for name, text in (("stdout", stdout), ("stderr", stderr)):
        if text.strip():
            tail = text.splitlines()[-OUTPUT_LINES:]
            lines.append(indent + "the engine's {}:".format(name))
            lines += [indent + "  | " + line for line in tail]
    return lines


def _call_lines(run, verbose):
    lines = []
    for call in run.calls:
        problems = call.problems(run.crash)
        lines.append("  {:<8} {:<{width}} {}".format(_status(call, problems), call.label,
                                                     _shortened(_ending(call)), width=LABEL_WIDTH).rstrip())
        lines.extend(PROBLEM_INDENT + "- " + problem for problem in problems)
        if call.uncaught is not None:
            lines.append(PROBLEM_INDENT + "note: " + call.uncaught)
        if problems or verbose:
            lines += _output_lines(call.stdout, call.stderr, PROBLEM_INDENT)
    return lines


def _run_lines(run, verbose):
    lines = [run.module] + _call_lines(run, verbose)
    if run.stopped_before_calls():
        status = "TIMEOUT" if run.timed_out else "CRASH"
        lines.append("  {:<8} before the first call: {}".format(status, run.crash))
    if (run.not_checked is not None and not run.calls) or run.stopped_before_calls() or verbose:
        lines += _output_lines(*run.load_output, indent="    ")
    if run.crash is not None and run.planned is not None and run.planned > len(run.calls):
        lines.append("  ({} later calls did not run)".format(run.planned - len(run.calls)))
    if run.crash is not None and run.stderr_tail:
        lines += ["  the child's last error output:"] + ["    " + line for line in run.stderr_tail.splitlines()]
    for problem in run.after_calls:
        lines.append("  PROBLEM  " + problem)
    if run.after_calls or verbose:
        lines += _output_lines(*run.exit_output, indent="    ")
    if run.not_checked is not None:
        lines.append("  NOT CHECKED: " + run.not_checked)
    return lines


def methods_with_problems(runs):
    methods = []
    for run in runs:
        for call in run.calls:
            name = call.method or "(no method name)"
            if call.problems(run.crash) and name not in methods:
                methods.append(name)
    return methods


def _counted(count, word):
    return "{} {}{}".format(count, word, "" if count == 1 else "s")


def verdict(runs):
    calls = sum(len(run.calls) for run in runs)
    problems = sum(run.problem_count() for run in runs)
    unchecked = [run.module for run in runs if run.not_checked is not None]
    if unchecked:
        return "NOT CHECKED through {}".format(", ".join(unchecked))
    if problems == 0:
        return "PASSED: {} through {}, every string and array given back, no exception left, " \
               "no crash".format(_counted(calls, "call"), ", ".join(run.module for run in runs))
    methods = methods_with_problems(runs)
    named = "; methods with problems: " + ", ".join(methods) if methods else ""
    return "FAILED: {} in {}{}".format(_counted(problems, "problem"), _counted(calls, "call"), named)


def text_report(engine, calls_path, runs, sanitized=False, verbose=False):
    lines = ["engine: " + engine, "calls:  " + calls_path, ""]
    for run in runs:
        lines += _run_lines(run, verbose) + [""]
    if not sanitized:
        lines.append(UNSEEN_WITHOUT_SANITIZER)
    lines.append(verdict(runs))
    return "\n".join(lines)


def _output(pair):
    return {"stdout": pair[0], "stderr": pair[1]}


def json_report(engine, calls_path, runs, sanitized=False):
    return json.dumps({
        "engine": engine,
        "calls": calls_path,
        "modules": [{
            "module": run.module,
            "not_checked": run.not_checked,
            "calls_error": run.calls_error,
            "crash": run.crash,
            "timed_out": run.timed_out,
            "after_calls": run.after_calls,
            "load_output": _output(run.load_output),
            "exit_output": _output(run.exit_output),
            "calls": [{
                "index": call.index, "label": call.label, "method": call.method,
                "outcome": call.outcome, "detail": call.detail, "received": call.received,
                "kept": call.kept, "kept_from": call.kept_from,
                "kept_arguments": call.kept_arguments, "problems": call.problems(run.crash),
                "uncaught": call.uncaught, "stdout": call.stdout, "stderr": call.stderr,
            } for call in run.calls],
        } for run in runs],
        "unseen": None if sanitized else UNSEEN_WITHOUT_SANITIZER,
        "verdict": verdict(runs),
    }, indent=2)
