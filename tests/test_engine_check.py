"""The engine check as an author runs it from the installation: the C
example and the sample engine pass; a careless engine fails, with each
call's fault and the method named; a crash names its call; the sanitizer
runtimes find what the plain run cannot tell apart; and a check that cannot
be made says why."""

import json
import re
import textwrap

import pytest

from author_environment import compile_c_engine
from build_support import ENGINE_FILE, MODULE_NAMES, ROOT, WINDOWS

pytestmark = pytest.mark.skipif(WINDOWS, reason="the engine check runs on Linux")

GUIDE = ROOT / "docs" / "engine_authors.md"


def checked(author, engine, calls, *options):
    """The check's JSON report and exit status."""
    done = author.check(engine, calls, "--json", *options)
    assert done.stdout, done.stderr
    return json.loads(done.stdout), done.returncode


def write_calls(tmp_path, text):
    calls = tmp_path / "calls.py"
    calls.write_text(textwrap.dedent(text))
    return calls


def test_the_c_example_passes_with_its_installed_calls(author, example_engine):
    calls = author.example_folder / "stats_engine_calls.txt"
    done = author.check(example_engine, calls)
    assert done.returncode == 0, done.stdout + done.stderr
    verdict = done.stdout.splitlines()[-1]
    assert verdict in GUIDE.read_text()  # the guide shows the very line
    report, status = checked(author, example_engine, calls)
    planned = len([line for line in calls.read_text().splitlines() if line and not line.startswith("#")])
    assert [run["module"] for run in report["modules"]] == list(MODULE_NAMES)
    for run in report["modules"]:
        assert len(run["calls"]) == planned
        assert [call for call in run["calls"] if call["problems"] or call["kept"]] == []
        assert all(call["outcome"] in ("returned", "failed") for call in run["calls"])
        count = next(call for call in run["calls"] if call["label"] == '"count", [1, 2, 3]')
        assert (count["received"], count["outcome"], count["detail"]) == (2, "returned", "int")


def test_the_sample_engine_passes_with_calls_made_by_a_function(author, artifacts):
    calls = ROOT / "tests" / "engines" / "sample_engine_calls.py"
    report, status = checked(author, artifacts.sample_engine, calls)
    assert status == 0, report
    for run in report["modules"]:
        methods = [call["method"] for call in run["calls"]]
        assert methods[:8] == ["version", "createChart", "setTitle", "setLabels", "setPalette", "addLine",
                               "addBars", "render"]
        assert len(methods) == 21 and run["crash"] is None and run["calls_error"] is None
        assert sum(call["outcome"] == "failed" for call in run["calls"]) == 12
        assert all(not call["problems"] for call in run["calls"])


CARELESS_CALLS = """\
    "giveBack", "abc"
    "keepText", "abc"
    "keepOnFailure", [1, 2], 3
    "keepOnFailure", [1, 2], "not a number"
    "leaveError"
    "giveBack", "again"
"""

# (call, outcome, texts that its problems hold)
CARELESS_OUTCOMES = [
    ('"giveBack", "abc"', "returned", []),
    ('"keepText", "abc"', "returned", ["1 of the 2 strings and arrays it received not given back"]),
    ('"keepOnFailure", [1, 2], 3', "returned", []),
    ('"keepOnFailure", [1, 2], "not a number"', "failed",
     ["1 of the 2 strings and arrays it received not given back"]),
    ('"leaveError"', "raised", ["left an exception behind"]),
    ('"giveBack", "again"', "returned", []),
]


def test_a_careless_engine_fails_with_each_fault_at_its_call(author, careless_engine, tmp_path):
    report, status = checked(author, careless_engine, write_calls(tmp_path, CARELESS_CALLS))
    assert status == 1
    for run in report["modules"]:
        seen = [(call["label"], call["outcome"], call["problems"]) for call in run["calls"]]
        assert len(seen) == len(CARELESS_OUTCOMES)
        for (label, outcome, problems), (wanted, wanted_outcome, texts) in zip(seen, CARELESS_OUTCOMES):
            assert (label, outcome, len(problems)) == (wanted, wanted_outcome, len(texts))
            assert all(text in problem for problem, text in zip(problems, texts)), problems


def test_the_report_names_the_leaking_method(author, careless_engine, tmp_path):
    done = author.check(careless_engine, write_calls(tmp_path, '"giveBack", "a"\n"keepText", "b"\n'))
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    assert lines[-1] == "FAILED: 2 problems in 4 calls; methods with problems: keepText"
    for module in MODULE_NAMES:
        section = lines[lines.index(module) + 1:]
        assert re.match(r'  ok +"giveBack", "a" +returned None$', section[0])
        assert re.match(r'  PROBLEM +"keepText", "b" +returned None$', section[1])
        assert section[2] == "           - 1 of the 2 strings and arrays it received not given back"


def test_a_crash_names_its_call_and_the_calls_left(author, careless_engine, tmp_path):
    calls = write_calls(tmp_path, '"giveBack", "a"\n"crash"\n"giveBack", "b"\n"giveBack", "c"\n')
    report, status = checked(author, careless_engine, calls)
    assert status == 1
    for run in report["modules"]:
        assert [(call["label"], call["outcome"]) for call in run["calls"]] == [
            ('"giveBack", "a"', "returned"), ('"crash"', "crashed")]
        assert run["crash"] == "killed by signal SIGSEGV"
    text = author.check(careless_engine, calls).stdout
    assert text.count("  CRASH    \"crash\"") == 2 and text.count("(2 later calls did not run)") == 2


@pytest.mark.parametrize("sanitize", [False, True], ids=["plain", "sanitized"])
def test_a_block_given_back_twice_is_a_crash_and_the_sanitizer_says_what(author, careless_engine, tmp_path,
                                                                        sanitize):
    calls = write_calls(tmp_path, '"giveBack", "a"\n"giveBackTwice", [1.0, 2.0]\n')
    options = ["--module", "pyplotvane3x"] + (["--sanitize"] if sanitize else [])
    report, status = checked(author, careless_engine, calls, *options)
    (run,) = report["modules"]
    assert status == 1
    assert [call["outcome"] for call in run["calls"]] == ["returned", "crashed"]
    named = "AddressSanitizer: attempting double-free" in run["crash"]
    assert named == sanitize, run["crash"]


def test_an_engine_built_with_the_sanitizer_is_checked_only_with_it(author, tmp_path):
    engine = compile_c_engine(ROOT / "tests" / "engines" / "leaking_engine.c", tmp_path / ENGINE_FILE,
                              author.pkg_config("--cflags").split(), extra=["-fsanitize=address"])
    calls = write_calls(tmp_path, '"giveBack", "a"\n')
    plain = author.check(engine, calls)
    assert plain.returncode == 2 and "run the check with --sanitize" in plain.stderr
    report, status = checked(author, engine, calls, "--sanitize")
    assert status == 0, report


def test_calls_that_stop_early_are_a_problem(author, careless_engine, tmp_path):
    calls = write_calls(tmp_path, """\
        def calls(callMethod):
            callMethod("giveBack", "a")
            callMethod("noSuchMethod")
            callMethod("giveBack", "never")
        """)
    report, status = checked(author, careless_engine, calls, "--module", "pyplotvane32")
    (run,) = report["modules"]
    assert status == 1
    assert [call["outcome"] for call in run["calls"]] == ["returned", "failed"]
    assert "TypeError: unknown method or wrong arguments" in run["calls_error"]


NOT_CHECKED = [
    # (calls file, engine, what the report or the error output says)
    ('"giveBack", "a"\nfor x in []: pass\n', "careless", "calls.py:2: not a call"),
    ('"giveBack", (\n', "careless", "calls.py:1:"),
    ('"giveBack", "a"\n', "no-entry", 'Error binding to "runMethod" in "plotvane.dll"'),
    ('"giveBack", "a"\n', "missing", "no such file"),
]


@pytest.mark.parametrize("calls_text, engine, said", NOT_CHECKED,
                         ids=["not-a-call", "syntax-error", "no-entry-point", "no-engine"])
def test_a_check_that_cannot_be_made_says_why(author, careless_engine, artifacts, tmp_path, calls_text,
                                             engine, said):
    engines = {"careless": careless_engine, "no-entry": artifacts.engine("no_entry"),
               "missing": tmp_path / "absent.dll"}
    done = author.check(engines[engine], write_calls(tmp_path, calls_text))
    assert done.returncode == 2
    assert said in done.stdout + done.stderr
