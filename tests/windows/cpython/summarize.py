"""Reads a pytest JUnit XML report and prints the tests that failed, then one
line: "<label>: N passed, N failed, N skipped"; with --skips first the
skipped tests by file and reason. Exits 1 when a test failed or could not
run.

    python summarize.py REPORT.xml LABEL [--skips]"""

import ast
import sys
import xml.etree.ElementTree as ET
from collections import Counter


def skip_of(case, verdict):
    """(test file, reason) of a skipped test, or of a test module skipped as
    a whole, which the report gives as (path, line, "Skipped: reason")."""
    if verdict.get("message") == "collection skipped":
        _, _, reason = ast.literal_eval(verdict.text)
        return case.get("name").replace(".", "/") + ".py", reason.removeprefix("Skipped: ")
    return case.get("classname").replace(".", "/") + ".py", verdict.get("message", "")


def main(report: str, label: str, *options: str) -> int:
    try:
        cases = ET.parse(report).getroot().iter("testcase")
    except (OSError, ET.ParseError) as error:
        print(f"{label}: no test ran (no report: {error})")
        return 1
    outcomes = Counter()
    reasons = Counter()
    for case in cases:
        verdict = next((child for child in case if child.tag in ("failure", "error", "skipped")), None)
        if verdict is None:
            outcomes["passed"] += 1
        elif verdict.tag == "skipped":
            outcomes["skipped"] += 1
            reasons[skip_of(case, verdict)] += 1
        else:
            outcomes["failed"] += 1
            print(f"FAILED {case.get('classname')}::{case.get('name')}")
    if "--skips" in options:
        for (where, reason), count in sorted(reasons.items()):
            print(f"skipped {count:3d} in {where}: {reason}")
    print(f"{label}: {outcomes['passed']} passed, {outcomes['failed']} failed, {outcomes['skipped']} skipped")
    return 1 if outcomes["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
