"""The check's report: one line a call for each module, every problem under
its call, and a last line with the verdict and the methods that failed."""

import json

LABEL_WIDTH = 44
DETAIL_LENGTH = 120


def _shortened(text):
    text = " ".join(text.split())
    return text if len(text) <= DETAIL_LENGTH else text[:DETAIL_LENGTH - 3] + "..."


def _ending(call):
    if call.outcome == "returned":
        return "returned " + ("None" if call.detail == "NoneType" else call.detail)
    return call.detail or ""


def _call_lines(run):
    lines = []
    for call in run.calls:
        problems = call.problems(run.crash)
        status = "ok" if not problems else ("CRASH" if call.outcome == "crashed" else "PROBLEM")
        ending = _ending(call)
        lines.append("  {:<8} {:<{width}} {}".format(status, call.label, _shortened(ending),
                                                     width=LABEL_WIDTH).rstrip())
        lines.extend("           - " + problem for problem in problems)
    return lines


def _run_lines(run):
    lines = [run.module]
    if run.not_checked is not None:
        return lines + ["  NOT CHECKED: " + run.not_checked]
    lines += _call_lines(run)
    if run.crash is not None and not any(call.outcome == "crashed" for call in run.calls):
        lines.append("  CRASH    before the first call: " + run.crash)
    if run.crash is not None and run.planned is not None and run.planned > len(run.calls):
        lines.append("  ({} later calls did not run)".format(run.planned - len(run.calls)))
    if run.crash is not None and run.output:
        lines += ["  the child's last output:"] + ["    " + line for line in run.output.splitlines()]
    if run.calls_error is not None:
        lines += ["  the calls stopped early:"] + ["    " + line for line in run.calls_error.splitlines()]
    return lines


def methods_with_problems(runs):
    methods = []
    for run in runs:
        for call in run.calls:
            name = call.method or "(no method name)"
            if call.problems(run.crash) and name not in methods:
                methods.append(name)
    return methods


def verdict(runs):
    calls = sum(len(run.calls) for run in runs)
    problems = sum(run.problem_count() for run in runs)
    unchecked = [run.module for run in runs if run.not_checked is not None]
    if unchecked:
        return "NOT CHECKED through {}".format(", ".join(unchecked))
    if problems == 0:
        return "PASSED: {} calls through {}, every string and array given back, no exception left, " \
               "no crash".format(calls, ", ".join(run.module for run in runs))
    methods = methods_with_problems(runs)
    named = "; methods with problems: " + ", ".join(methods) if methods else ""
    return "FAILED: {} problems in {} calls{}".format(problems, calls, named)


def text_report(engine, calls_path, runs):
    lines = ["engine: " + engine, "calls:  " + calls_path, ""]
    for run in runs:
        lines += _run_lines(run) + [""]
    lines.append(verdict(runs))
    return "\n".join(lines)


def json_report(engine, calls_path, runs):
    return json.dumps({
        "engine": engine,
        "calls": calls_path,
        "modules": [{
            "module": run.module,
            "not_checked": run.not_checked,
            "calls_error": run.calls_error,
            "crash": run.crash,
            "calls": [{
                "index": call.index, "label": call.label, "method": call.method,
                "outcome": call.outcome, "detail": call.detail, "received": call.received,
                "kept": call.kept, "problems": call.problems(run.crash),
            } for call in run.calls],
        } for run in runs],
        "verdict": verdict(runs),
    }, indent=2)
