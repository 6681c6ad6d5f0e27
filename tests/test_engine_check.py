"""The engine check as an author runs it from the installation: the C
example and the sample engine pass; an engine with planted faults fails, with each
call's fault and the method named; a crash names its call; the sanitizer
runtimes find what the plain run cannot tell apart; and a check that cannot
be made says why."""

import json
import os
import pathlib
import re
import shutil
import socket
import textwrap

import pytest

from author_environment import STRICT_C99, build_cpp_example, clean_environment, compile_c_engine
from build_support import ENGINE_FILE, MODULE_NAMES, ROOT, WINDOWS, run_captured

pytestmark = pytest.mark.skipif(WINDOWS, reason="the engine check runs on Linux")

GUIDE = ROOT / "docs" / "engine_authors.md"
ENGINES = ROOT / "tests" / "engines"
CASES = ENGINES / "check_cases"


def checked(author, engine, calls, *options):
    """The check's JSON report and exit status."""
    done = author.check(engine, calls, "--json", *options)
    assert done.stdout, done.stderr
    return json.loads(done.stdout), done.returncode


def build_library(author, sources, library, *flags):
    """Builds sources as a library with the strict C99 flags, against the
    installed header, with the flags given (no -z defs unless given)."""
    command = ["gcc", *STRICT_C99, "-fvisibility=hidden", "-shared", "-fPIC", *author.pkg_config("--cflags").split(),
               "-o", str(library), *[str(source) for source in sources], *flags]
    done = run_captured(command, env=clean_environment())
    assert done.returncode == 0, done.stderr
    return library


def undefined_symbol_engine(author, tmp_path):
    folder = tmp_path / "undefined_symbol"
    folder.mkdir()
    return build_library(author, [ENGINES / "undefined_symbol_engine.c"], folder / ENGINE_FILE)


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


PLANTED_FAULTS_CALLS = """\
    "giveBack", "abc"
    "keepText", "abc"
    "keepOnFailure", [1, 2], 3
    "keepOnFailure", [1, 2], "not a number"
    "leaveError"
    "giveBack", "again"
"""

# (call, outcome, texts that its problems hold)
PLANTED_FAULTS_OUTCOMES = [
    ('"giveBack", "abc"', "returned", []),
    ('"keepText", "abc"', "returned", ["1 of the 2 strings and arrays it received not given back (argument 2 read by toString)"]),
    ('"keepOnFailure", [1, 2], 3', "returned", []),
    ('"keepOnFailure", [1, 2], "not a number"', "failed",
     ["1 of the 2 strings and arrays it received not given back (argument 2 read by toDoubleArray)"]),
    ('"leaveError"', "raised", ["fromDoubleArray failed (no object made) and the engine returned success",
                                "left an exception behind"]),
    ('"giveBack", "again"', "returned", []),
]


def test_a_planted_faults_engine_fails_with_each_fault_at_its_call(author, planted_faults_engine, tmp_path):
    report, status = checked(author, planted_faults_engine, write_calls(tmp_path, PLANTED_FAULTS_CALLS))
    assert status == 1
    for run in report["modules"]:
        seen = [(call["label"], call["outcome"], call["problems"]) for call in run["calls"]]
        assert len(seen) == len(PLANTED_FAULTS_OUTCOMES)
        for (label, outcome, problems), (wanted, wanted_outcome, texts) in zip(seen, PLANTED_FAULTS_OUTCOMES):
            assert (label, outcome, len(problems)) == (wanted, wanted_outcome, len(texts))
            assert all(text in problem for problem, text in zip(problems, texts)), problems


def test_the_report_names_the_leaking_method(author, planted_faults_engine, tmp_path):
    done = author.check(planted_faults_engine, write_calls(tmp_path, '"giveBack", "a"\n"keepText", "b"\n'))
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    assert lines[-1] == "FAILED: 2 problems in 4 calls; methods with problems: keepText"
    for module in MODULE_NAMES:
        section = lines[lines.index(module) + 1:]
        assert re.match(r'  ok +"giveBack", "a" +returned None$', section[0])
        assert re.match(r'  PROBLEM +"keepText", "b" +returned None$', section[1])
        assert section[2] == ("           - 1 of the 2 strings and arrays it received not given back "
                              "(argument 2 read by toString)")


def test_a_crash_names_its_call_and_the_calls_left(author, planted_faults_engine, tmp_path):
    calls = write_calls(tmp_path, '"giveBack", "a"\n"crash"\n"giveBack", "b"\n"giveBack", "c"\n')
    report, status = checked(author, planted_faults_engine, calls)
    assert status == 1
    for run in report["modules"]:
        assert [(call["label"], call["outcome"]) for call in run["calls"]] == [
            ('"giveBack", "a"', "returned"), ('"crash"', "crashed")]
        assert run["crash"] == "killed by signal SIGSEGV"
    text = author.check(planted_faults_engine, calls).stdout
    assert text.count("  CRASH    \"crash\"") == 2 and text.count("(2 later calls did not run)") == 2


@pytest.mark.parametrize("sanitize", [False, True], ids=["plain", "sanitized"])
def test_a_block_given_back_twice_is_a_crash_and_the_sanitizer_says_what(author, planted_faults_engine, tmp_path,
                                                                        sanitize):
    calls = write_calls(tmp_path, '"giveBack", "a"\n"giveBackTwice", [1.0, 2.0]\n')
    options = ["--module", "pyplotvane3x"] + (["--sanitize"] if sanitize else [])
    report, status = checked(author, planted_faults_engine, calls, *options)
    (run,) = report["modules"]
    assert status == 1
    assert [call["outcome"] for call in run["calls"]] == ["returned", "crashed"]
    named = "AddressSanitizer: attempting double-free" in run["crash"]
    assert named == sanitize, run["crash"]


def test_an_engine_built_with_the_sanitizer_is_checked_only_with_it(author, tmp_path):
    engine = compile_c_engine(ROOT / "tests" / "engines" / "planted_faults_engine.c", tmp_path / ENGINE_FILE,
                              author.pkg_config("--cflags").split(), extra=["-fsanitize=address"])
    calls = write_calls(tmp_path, '"giveBack", "a"\n')
    plain = author.check(engine, calls)
    assert plain.returncode == 2 and "run the check with --sanitize" in plain.stderr
    report, status = checked(author, engine, calls, "--sanitize")
    assert status == 0, report


def test_a_failure_that_calls_does_not_catch_is_the_calls_outcome_and_the_next_statement_runs(
        author, planted_faults_engine):
    calls = CASES / "uncaught_failure.py"
    report, status = checked(author, planted_faults_engine, calls, "--module", "pyplotvane32")
    (run,) = report["modules"]
    assert status == 0, report
    assert [call["outcome"] for call in run["calls"]] == ["returned", "failed", "returned"]
    assert run["calls"][1]["detail"] == "TypeError: unknown method or wrong arguments"
    assert run["calls"][1]["uncaught"].startswith("uncaught_failure.py:3: not caught in calls()")
    assert not any(call["problems"] for call in run["calls"]) and run["not_checked"] is None


NOT_CHECKED = [
    # (calls file, engine, what the report or the error output says)
    ('"giveBack", "a"\nfor x in []: pass\n', "planted-faults", "calls.py:2: not a call"),
    ('"giveBack", (\n', "planted-faults", "calls.py:1:"),
    ('"giveBack", "a"\n', "no-entry", 'Error binding to "runMethod" in "plotvane.dll"'),
    ('"giveBack", "a"\n', "missing", "no such file"),
    ('"giveBack", "a"\n', "undefined-symbol", "the loader's reason: on the library search path: plotvane.dll: "),
    ('"giveBack", "a"\n', "source-file", "planted_faults_engine.c"),
    ("name_error.py", "planted-faults", "name_error.py:3: NameError: name 'name_never_defined' is not defined"),
    ('"giveBack", "a"\n"giveBack", never_bound\n', "planted-faults",
     "calls.py:2: NameError: name 'never_bound' is not defined"),
    ("calls_raise.py", "planted-faults", "calls_raise.py:3: ValueError: a fault of the calls file itself"),
    ("not_utf8.py", "planted-faults", "not_utf8.py:2: not UTF-8 text: byte 0xe9 at column 17"),
    ("empty.py", "planted-faults", "NOT CHECKED: no calls: the calls file made no call"),
    ("no_call.py", "planted-faults", "NOT CHECKED: no calls: the calls file made no call"),
]


@pytest.mark.parametrize("calls_text, engine, said", NOT_CHECKED,
                         ids=["not-a-call", "syntax-error", "no-entry-point", "no-engine", "undefined-symbol",
                              "source-file", "name-error", "name-error-in-a-line", "calls-raise", "not-utf8", "empty", "no-call"])
def test_a_check_that_cannot_be_made_says_why(author, planted_faults_engine, artifacts, tmp_path, calls_text,
                                             engine, said):
    engines = {"planted-faults": lambda: planted_faults_engine, "no-entry": lambda: artifacts.engine("no_entry"),
               "missing": lambda: tmp_path / "absent.dll",
               "undefined-symbol": lambda: undefined_symbol_engine(author, tmp_path),
               "source-file": lambda: ROOT / "tests" / "engines" / "planted_faults_engine.c"}
    calls = CASES / calls_text if calls_text.endswith(".py") else write_calls(tmp_path, calls_text)
    done = author.check(engines[engine](), calls)
    assert done.returncode == 2
    assert said in done.stdout + done.stderr
    if engine == "undefined-symbol":
        assert "undefined symbol: notThere" in done.stdout
    if engine == "source-file":
        assert "invalid ELF header" in done.stdout


# (case in the check_cases folder, options, exit status, texts the text report holds)
RUN_CASES = [
    ("exit_crash", [], 1, ["  PROBLEM  after the last call: killed by signal SIGSEGV (at the process's exit",
                           "FAILED: 2 problems in 4 calls"]),
    ("timeout", ["--timeout", "3"], 1, ['  TIMEOUT  "sleep"', "- TIMEOUT: did not finish within 3.0 seconds",
                                        "(1 later calls did not run)"]),
    ("flood", ["--timeout", "3"], 1, ['  TIMEOUT  "flood"', "  | flooding the output without end"]),
    ("grandchild", [], 1, ["  PROBLEM  1 process(es) of the engine still running after the check's process "
                           "ended, now ended by the check: "]),
    ("closed_descriptors", [], 1, ['  ok       "giveBack", "a"',
                                   "- 1 of the 2 strings and arrays it received not given back (argument 2 read by toString)",
                                   "FAILED: 2 problems in 6 calls; methods with problems: keepText"]),
    ("output", [], 1, ['  | keepText: keeping "kept"']),
]


@pytest.mark.parametrize("case, options, status, texts", RUN_CASES, ids=[case[0] for case in RUN_CASES])
def test_what_the_engine_does_to_its_process_is_reported_at_its_call(author, planted_faults_engine, case, options,
                                                                     status, texts):
    done = author.check(planted_faults_engine, CASES / (case + ".py"), *options)
    assert done.returncode == status, done.stdout + done.stderr
    for text in texts:
        assert text in done.stdout, done.stdout
    assert "Traceback" not in done.stdout + done.stderr


def test_a_flood_of_output_is_kept_as_a_bounded_head_and_tail(author, planted_faults_engine):
    report, status = checked(author, planted_faults_engine, CASES / "flood.py", "--timeout", "3")
    assert status == 1
    for run in report["modules"]:
        flood = run["calls"][-1]
        assert flood["outcome"] == "timeout" and run["timed_out"]
        assert "bytes between these not kept]" in flood["stdout"]
        assert 2 * 4096 <= len(flood["stdout"]) <= 2 * 4096 + 100


def test_a_process_left_running_by_the_engine_is_ended(author, planted_faults_engine):
    report, status = checked(author, planted_faults_engine, CASES / "grandchild.py")
    assert status == 1
    for run in report["modules"]:
        assert [call["outcome"] for call in run["calls"]] == ["returned", "returned"]
        (left,) = run["after_calls"]
        pid = int(re.search(r"check: (\d+) \(", left).group(1))
        # Gone, or a zombie, or the number already reused by another program.
        process = pathlib.Path("/proc/{}".format(pid))
        try:
            state = (process / "stat").read_text().rsplit(")", 1)[1].split()[0]
            command = (process / "cmdline").read_bytes()
        except OSError:
            continue
        assert state == "Z" or b"plotvane_engine_check.child" not in command


# (call of missed_faults.py, the problem the watch of the counting build reports)
MISSED_FAULTS = [
    ('"ignoreFailure", "not a number"', "toDouble failed on argument 2 (returned 0, its exception pending) and "
                                        "the engine returned success without reading it again"),
    ('"resultTwice"', "result routines called 2 times in one call (fromInt, fromInt): 1 result object(s) "
                      "never returned, which leak"),
    ('"storeThenFail"', "stored a result and then returned 0: the result is dropped"),
    ('"failSilently"', "returned 0 (failure) with an empty message"),
    ('"keepHandle", "a text kept by its handle"', 'kept the handle of its argument 2 after the call: call 6 '
                                                  '("useKeptHandle") gave it to toString'),
    ('"useKeptHandle"', "toString was given a handle kept from call 5 (its argument 2): a handle is valid only "
                        "during its own call"),
    ('"leaveError"', "fromDoubleArray failed (no object made) and the engine returned success"),
]


def test_the_planted_faults_engines_mistakes_with_routines_are_reported_at_their_calls(author, planted_faults_engine):
    report, status = checked(author, planted_faults_engine, CASES / "missed_faults.py")
    assert status == 1
    for run in report["modules"]:
        assert [call["label"] for call in run["calls"]] == [label for label, _ in MISSED_FAULTS]
        for call, (label, problem) in zip(run["calls"], MISSED_FAULTS):
            assert any(found.startswith(problem) for found in call["problems"]), call


def test_only_a_run_without_the_sanitizer_says_what_it_cannot_see(author, planted_faults_engine, tmp_path):
    calls = write_calls(tmp_path, '"giveBack", "a"\n')
    plain, sanitized = (checked(author, planted_faults_engine, calls, "--module", "pyplotvane3x", *options)[0]
                        for options in ([], ["--sanitize"]))
    assert "a block given back twice" in plain["unseen"] and sanitized["unseen"] is None


def test_the_engines_output_is_shown_with_problems_and_every_call_with_verbose(author, planted_faults_engine):
    calls = CASES / "output.py"
    quiet, verbose = (author.check(planted_faults_engine, calls, *options).stdout for options in ([], ["--verbose"]))
    assert "hello on stdout" not in quiet and 'keepText: keeping "kept"' in quiet
    assert "  | hello on stdout" in verbose and "  | hello on stderr" in verbose
    report, _ = checked(author, planted_faults_engine, calls)
    for run in report["modules"]:
        say, keep = run["calls"]
        assert (say["stdout"], say["stderr"]) == ("hello on stdout\n", "hello on stderr\n")
        assert keep["stderr"] == 'keepText: keeping "kept"\n'


@pytest.mark.parametrize("name", [ENGINE_FILE, "libother_name.so"], ids=["run-in-place", "folder-copied"])
def test_an_engine_with_a_library_beside_it_is_checked(author, tmp_path, name):
    helper = build_library(author, [ENGINES / "origin_helper.c"], tmp_path / "liborigin_helper.so")
    engine = build_library(author, [ENGINES / "origin_engine.c"], tmp_path / name, "-L" + str(tmp_path),
                           "-lorigin_helper", "-Wl,-rpath,$ORIGIN")
    assert helper.exists()
    report, status = checked(author, engine, CASES / "origin.py")
    assert status == 0, report
    assert [run["calls"][0]["detail"] for run in report["modules"]] == ["str"] * len(MODULE_NAMES)
    assert "run from where it is" in " ".join(author.check(engine, CASES / "origin.py", "--help").stdout.split())


def test_the_small_things(author, planted_faults_engine, tmp_path):
    done = author.check(planted_faults_engine, write_calls(tmp_path, '"keepText", "b"\n'), "--module", "pyplotvane3x")
    assert done.stdout.splitlines()[-1] == "FAILED: 1 problem in 1 call; methods with problems: keepText"
    assert author.check(planted_faults_engine, tmp_path / "calls.py", "--help").stdout.startswith(
        "usage: plotvane-engine-check ")


def test_a_missing_counting_module_is_named(author, planted_faults_engine, tmp_path):
    done = author.run([author.python, "-c", "import plotvane_engine_check, os; "
                       "print(os.path.dirname(plotvane_engine_check.__file__))"], cwd=tmp_path)
    package = tmp_path / "plotvane_engine_check"
    shutil.copytree(done.stdout.strip(), package)
    for pinned in (package / "counting").glob("pyplotvane32.*"):
        pinned.unlink()
    done = author.run([author.python, "-m", "plotvane_engine_check", planted_faults_engine,
                       write_calls(tmp_path, '"giveBack", "a"\n'), "--module", "pyplotvane32"],
                      cwd=tmp_path, PYTHONPATH=str(tmp_path))
    assert done.returncode == 2
    assert "no block-counting pyplotvane32 module installed in " in done.stderr
    assert done.stderr.rstrip().endswith("(installed: pyplotvane3x)")


def test_the_cpp_example_passes_with_its_installed_calls(author, tmp_path):
    engine = build_cpp_example(author, tmp_path)
    report, status = checked(author, engine, author.example_folder / "series_engine_calls.txt")
    assert status == 0, report
    for run in report["modules"]:
        outcomes = [call["outcome"] for call in run["calls"]]
        assert outcomes == ["returned"] * 4 + ["failed"] * 7


def blind_spot_engine(author, folder, definition=None, name=ENGINE_FILE):
    """The blind-spot stand-in engine, built with the definition that
    chooses what its "act" does."""
    folder.mkdir(parents=True, exist_ok=True)
    extra = ["-D" + definition] if definition else []
    return compile_c_engine(ENGINES / "blind_spot_engine.c", folder / name, author.pkg_config("--cflags").split(),
                            extra=extra)


@pytest.fixture
def small_tmpfs(tmp_path):
    """Mounts a file system of the size given (as mount's size option) on a
    fresh folder, for the check's temporary folders; skips where mounting is
    not allowed (not root, or a container without the capability)."""
    mounted = []

    def mount(size):
        point = tmp_path / "tmpfs-{}".format(len(mounted))
        point.mkdir()
        done = run_captured(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", str(point)])
        if done.returncode != 0:
            pytest.skip("cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " + done.stderr.strip())
        mounted.append(point)
        return point

    yield mount
    for point in mounted:
        run_captured(["umount", str(point)])


def process_gone(pid):
    """True when the process is gone, a zombie, or its number reused by
    another program."""
    process = pathlib.Path("/proc/{}".format(pid))
    try:
        state = (process / "stat").read_text().rsplit(")", 1)[1].split()[0]
        command = (process / "cmdline").read_bytes()
    except OSError:
        return True
    return state == "Z" or b"plotvane_engine_check.child" not in command


BLIND_SPOT_LABELS = ['"giveBack", "a"', '"act"', '"giveBack", "b"', '"giveBack", "c"']


def forked_copy_is_a_failure_at_the_forking_call(run, done):
    assert [call["label"] for call in run["calls"]] == BLIND_SPOT_LABELS  # the copy's records are not counted
    assert [bool(call["problems"]) for call in run["calls"]] == [False, True, False, False], run["calls"]
    assert re.fullmatch(r"forked during this call: the copy of the process \(pid \d+\) returned from the engine "
                        r"and would have gone on running the calls \(the check ended it\)",
                        run["calls"][1]["problems"][0])
    assert run["after_calls"] == []  # the copy ended before the child did


def session_child_is_reported_and_ended(run, done):
    assert [call["outcome"] for call in run["calls"]] == ["returned"] * 4
    (left,) = run["after_calls"]
    assert left.startswith("1 process(es) of the engine still running after the check's process ended, "
                           "now ended by the check: "), left
    assert process_gone(int(re.search(r"check: (\d+) \(", left).group(1)))


def records_lost_after_the_first_call(reason):
    def check(run, done):
        assert run["not_checked"] == (
            'the records could not be written after call 1 ("giveBack", "a"), at the end of call 2 ("act"), '
            "which ran but is not accounted for: {}; what the calls did from there on is not known (the engine "
            "may have filled the disk or limited the size of files)".format(reason))
        assert [(call["label"], call["problems"]) for call in run["calls"]] == [('"giveBack", "a"', [])]
        assert run["crash"] is None and run["after_calls"] == []
    return check


def reused_block_is_counted_once_with_its_argument(run, done):
    kept, given_back = run["calls"]
    assert (kept["kept"], kept["kept_from"], kept["kept_arguments"]) == (
        1, ["toString"], [{"routine": "toString", "position": 3}])
    assert kept["problems"] == ["1 of the 3 strings and arrays it received not given back "
                                "(argument 3 read by toString)"]
    assert given_back["problems"] == []


def every_greenlet_order_passes(run, done):
    assert run["crash"] is None and run["not_checked"] is None, run
    assert len(run["calls"]) == 90 * 3
    assert all(call["outcome"] == "returned" and not call["problems"] for call in run["calls"])


# (case, the engine's definition, calls, exit status, check of each module's JSON run)
BLIND_SPOTS = [
    ("forked-copy", "BLIND_SPOT_FORK", "blind_spot.py", 1, forked_copy_is_a_failure_at_the_forking_call),
    ("session-child", "BLIND_SPOT_SESSION", "blind_spot.py", 1, session_child_is_reported_and_ended),
    ("file-size-limit", "BLIND_SPOT_FILE_LIMIT", "blind_spot.py", 2,
     records_lost_after_the_first_call("File too large")),
    ("reused-block", None, "reused_block.py", 1, reused_block_is_counted_once_with_its_argument),
    ("greenlet-orders", None, "greenlet_orders.py", 0, every_greenlet_order_passes),
]


@pytest.mark.parametrize("case, definition, calls, status, check", BLIND_SPOTS, ids=[case[0] for case in BLIND_SPOTS])
def test_what_the_engine_does_beyond_its_calls_is_reported_at_its_call(author, tmp_path, case, definition, calls,
                                                                       status, check):
    if case == "greenlet-orders":
        found = author.run([author.python, "-c", "import greenlet"])
        if found.returncode != 0:
            pytest.skip("greenlet is not installed for the check's interpreter")
    engine = blind_spot_engine(author, tmp_path / "engine", definition)
    done = author.check(engine, CASES / calls, "--json")
    assert "Traceback" not in done.stderr, done.stderr
    report = json.loads(done.stdout)
    assert done.returncode == status, report
    assert len(report["modules"]) == len(MODULE_NAMES)
    for run in report["modules"]:
        check(run, done)


def test_an_engine_that_fills_the_disk_is_not_checked_after_the_last_call_recorded(author, tmp_path, small_tmpfs):
    engine = blind_spot_engine(author, tmp_path / "engine", "BLIND_SPOT_FULL_DISK")
    # Records of more calls than the room left in the records file's last page.
    calls = write_calls(tmp_path, '"giveBack", "a"\n"act"\n' + '"giveBack", "{}"\n'.format("b" * 80) * 200)
    done = author.run([author.prefix / "bin" / "plotvane-engine-check", engine, calls, "--json"],
                      TMPDIR=str(small_tmpfs("16m")))
    report = json.loads(done.stdout)
    assert done.returncode == 2, report
    for run in report["modules"]:
        found = re.fullmatch(r'the records could not be written after call (\d+) \(("giveBack"|"act")[^)]*\)'
                             r'(, at the end of call (\d+) \([^)]*\), which ran but is not accounted for)?: '
                             r'No space left on device; what the calls did from there on is not known \(the engine '
                             r'may have filled the disk or limited the size of files\)', run["not_checked"])
        assert found, run["not_checked"]
        accounted = int(found.group(1))
        assert accounted >= 2 and found.group(4) in (None, str(accounted + 1))
        assert [call["index"] for call in run["calls"]] == list(range(1, accounted + 1))
        assert not any(call["problems"] for call in run["calls"]) and run["crash"] is None
    assert report["verdict"] == "NOT CHECKED through " + ", ".join(MODULE_NAMES)


def test_a_check_without_room_for_its_copies_is_not_checked_in_one_line(author, tmp_path, small_tmpfs):
    engine = blind_spot_engine(author, tmp_path / "engine", name="libblind_spot.so")
    done = author.run([author.prefix / "bin" / "plotvane-engine-check", engine, CASES / "blind_spot.py"],
                      TMPDIR=str(small_tmpfs("64k")))
    assert done.returncode == 2
    assert done.stdout == ""
    # The file is named where the interpreter's copy says which (3.8 on).
    assert re.fullmatch(r"engine check: NOT CHECKED: the check could not be set up: \[Errno 28\] No space left "
                        r"on device(: '[^\n]*')?\n", done.stderr), done.stderr


def test_an_engine_of_another_name_is_copied_with_the_files_beside_it_only(author, tmp_path):
    folder = tmp_path / "engine"
    engine = blind_spot_engine(author, folder, name="libblind_spot.so")
    (folder / "data.txt").write_text("data")
    (folder / "link.txt").symlink_to("data.txt")
    (folder / "below" / "deeper").mkdir(parents=True)
    (folder / "below" / "deeper" / "large.bin").write_bytes(b"\0" * 1000000)
    os.mkfifo(str(folder / "pipe"))
    listening = socket.socket(socket.AF_UNIX)
    try:
        listening.bind(str(folder / "socket"))
        report, status = checked(author, engine, CASES / "engine_folder.py")
    finally:
        listening.close()
    assert status == 0, report
    assert report["verdict"].startswith("PASSED: 2 calls through ")
    # Copied once, to a folder that each run's folder links to.
    assert [run["load_output"]["stdout"] for run in report["modules"]] == ["data.txt links: 2\n"] * len(MODULE_NAMES)


def test_the_report_reaches_an_ascii_stdout_with_what_it_cannot_show_replaced(author, tmp_path):
    engine = blind_spot_engine(author, tmp_path / "engine", "BLIND_SPOT_ODD_OUTPUT")
    calls = write_calls(tmp_path, '"act"\n"giveBack", "caf\u00e9"\n')
    done = author.run([author.prefix / "bin" / "plotvane-engine-check", engine, calls, "--verbose"],
                      PYTHONIOENCODING="ascii")
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith('  ok       "giveBack", "caf?"') for line in lines), lines
    assert lines.count("             | caf? ??") == 2 * len(MODULE_NAMES)  # stdout and stderr of "act"
    assert lines[-1].startswith("PASSED: 4 calls through ")
