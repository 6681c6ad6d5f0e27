"""Runs the tests under every CPython from 3.6 to 3.13 that this machine has
(pyenv's installations, or python3.X on the path), under 3.14 and 3.15 from
Debian sid and sid's debug builds of them (scripts/sid_interpreters.py; as
root only), and under the distribution's debug interpreter
(scripts/debug_interpreter.py), each
interpreter in a venv of its own under build/interpreters/, and prints a
table of what passed, failed and was skipped:

- the suite against the interpreter's own build of both modules;
- the suite's stable-ABI tests against the pyplotvane3x file built by the
  newest interpreter found and against the one built by the oldest;
- the wheels (scripts/wheels.py): the stable-ABI wheel, and the
  interpreter's own wheel of both modules, installed into a fresh venv and
  checked from the installed files.

Jobs run in parallel, as many at once as this process may use cores. Exits
with 1 when anything failed for an interpreter that was found, and names the
interpreters it did not find. Arguments (such as 3.8 3.12 3.14-dbg, or dbg
for every debug interpreter) limit the run to those interpreters.

    python3 scripts/interpreters.py [3.X ...]
"""

import concurrent.futures
import os
import shutil
import sys
import time
import traceback
from pathlib import Path
from typing import Callable, List, Optional

from stage_support import (ROOT, WORK, Failed, Interpreter, Row, answer, count_report, environment, fresh_log,
                           failure_notes, make_venv, pip, print_columns, run)
from debug_interpreter import debug_interpreter
from sid_interpreters import sid_interpreters
from wheels import interpreter_wheels, reference_charts, sdist_and_stable_wheel

MINORS = range(6, 14)
# Newer interpreters than any pyenv here has, from Debian sid with their
# debug builds, and the distribution's debug interpreter, when this process
# may make them ready.
FROM_SID = (14, 15)
# The Windows layer is cross-built with MinGW and run under Wine, the same
# whatever interpreter runs pytest; the test command's final suite runs it.
# tests/test_docs.py runs the documentation's commands with the reader's own python3, whichever
# interpreter runs the suite: the plain suite runs it once.
SUITE = ["tests", "-p", "no:cacheprovider", "--ignore=tests/test_windows_layer.py", "--ignore=tests/test_docs.py"]
# Every test that takes the stable-ABI module, and its audit; the install
# test builds modules of its own from the sources. The memory-growth bounds,
# thousands of calls a row, are left to each interpreter's own suite: where
# a file built with other headers differs, in reference counting, the exact
# counts of the same rows still check it.
# The tests marked stress, left out of every ordinary run (pytest.ini).
STRESS = ["tests/test_engine_turn.py", "-p", "no:cacheprovider", "-m", "stress"]
# The first minor version with isolated subinterpreters, which the stress runs need.
ISOLATED_FROM = 12
STABLE_TABLES = SUITE + ["--ignore=tests/test_install.py",
                         "-k", "(pyplotvane3x or stable_abi) and not memory_stays_flat"]


def locations(minor: int):
    """Where 3.minor may be: pyenv's installation, then python3.minor on the path."""
    if shutil.which("pyenv"):
        prefix = answer(["pyenv", "prefix", f"3.{minor}"])
        if prefix:
            yield str(Path(prefix[0].split(os.pathsep)[0]) / "bin" / f"python3.{minor}")
    on_path = shutil.which(f"python3.{minor}")
    if on_path:
        yield on_path


def find(minor: int) -> Optional[Interpreter]:
    """The first location whose interpreter runs and is CPython 3.minor."""
    check = "import sys; print(sys.implementation.name, sys.version_info[1], sys.version.split()[0])"
    for executable in locations(minor):
        words = answer([executable, "-c", check])
        if words[:2] == ["cpython", str(minor)]:
            return Interpreter(minor, executable, words[2])
    return None


def prepare(interpreter: Interpreter) -> None:
    """The interpreter's venv with the test requirements, and its build."""
    log = fresh_log(interpreter.folder / "prepare.log")
    make_venv(interpreter.executable, interpreter.venv, interpreter.minor, log, pip_wheel=interpreter.pip_wheel)
    pip(interpreter.venv, ["install", "-q", "-r", interpreter.requirements or ROOT / "tests" / "requirements.txt"],
        log)
    built = run([interpreter.python, "-c", "import build_support; print(build_support.build().build_dir)"],
                log, capture=True, cwd=ROOT / "tests", env=environment(interpreter.venv))
    interpreter.build_dir = Path(built.strip())


def pytest_row(interpreter: Interpreter, build: str, job: str, arguments, **variables) -> Row:
    """Runs pytest in the interpreter's venv on its finished build, and
    counts the outcomes from the JUnit report."""
    log = fresh_log(interpreter.folder / f"{job}.log")
    report = interpreter.folder / f"{job}.xml"
    if report.exists():
        report.unlink()
    row = Row(interpreter, build)
    (interpreter.folder / "tmp").mkdir(exist_ok=True)
    ran = None
    try:
        run([interpreter.python, "-m", "pytest", *arguments, "-q", f"--junitxml={report}",
             f"--basetemp={interpreter.folder / 'tmp' / job}"], log, cwd=ROOT,
            env=environment(interpreter.venv, PLOTVANE_BUILD_DIR=interpreter.build_dir, **variables))
    except Failed as failure:
        ran = failure
    count_report(report, row, ran)
    return row


def stress_runs(interpreter: Interpreter) -> Row:
    return pytest_row(interpreter, "stress runs of both modules", "stress", STRESS)


def own_suite(interpreter: Interpreter) -> Row:
    return pytest_row(interpreter, "own build of both modules", "suite", SUITE)


def stable_tables(interpreter: Interpreter, builder: Interpreter) -> Row:
    return pytest_row(interpreter, f"pyplotvane3x built by {builder.version}", f"stable-{builder.name}",
                      STABLE_TABLES, PLOTVANE_STABLE_MODULE=builder.build_dir / "pyplotvane3x.abi3.so")


def in_parallel(jobs: List[Callable], workers: int) -> list:
    """Runs the jobs at most workers at a time; each result, or the Failed or
    other exception that ended the job, in the jobs' order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(job) for job in jobs]
        results = []
        for future in futures:
            try:
                results.append(future.result())
            except Exception as error:  # reported in the table, never lost
                results.append(error)
        return results


def raised_at(error: BaseException) -> str:
    """The exception that ended a job, and the line of the stage's code it came from."""
    frames = traceback.extract_tb(error.__traceback__)
    where = f" at {Path(frames[-1].filename).name}:{frames[-1].lineno}" if frames else ""
    return f"{error!r}{where}"


def announce(row: Row) -> Row:
    """Prints the row's counts as soon as it is done, with what failed under them."""
    print(f"  {row.interpreter.label:<8} {row.build}: {row.passed} passed, {row.failed} failed, "
          f"{row.skipped} skipped", flush=True)
    if row.failed:
        for note in failure_notes(row):
            print(f"    {note}", flush=True)
    return row


def print_table(rows: List[Row], missing: List[str]) -> None:
    heads = ("interpreter", "build", "passed", "failed", "skipped")
    lines = [(row.interpreter.label, row.build, str(row.passed), str(row.failed), str(row.skipped))
             for row in rows]
    print_columns(heads, lines, texts=2)
    # What failed first, then the skip reasons, which are many.
    for row in rows:
        for note in failure_notes(row):
            print(f"{row.interpreter.label} {row.build}: {note}")
    for row in rows:
        failures = failure_notes(row)
        for note in row.notes:
            if note not in failures:
                print(f"{row.interpreter.label} {row.build}: {note}")
    seen = {}
    for row in rows:
        for wheel in row.wheels:
            seen[wheel.path.name] = wheel.policy
    for name, policy in seen.items():
        print(f"wheel {name}: auditwheel finds {policy}")
    if missing:
        print("not found (neither pyenv nor the path has them): " + ", ".join(missing))
    else:
        print("every interpreter asked for was found")


def test_jobs(ready: List[Interpreter]) -> List[Callable[[], Row]]:
    """Each interpreter's suite, and its stable-ABI tests against the module
    that the newest and the oldest interpreter built."""
    releases = [interpreter for interpreter in ready if not interpreter.debug] or ready
    builders = [releases[-1]] if len(releases) == 1 else [releases[-1], releases[0]]
    jobs = []
    for interpreter in ready:
        jobs.append(lambda i=interpreter: announce(own_suite(i)))
        jobs.extend(lambda i=interpreter, b=builder: announce(stable_tables(i, b)) for builder in builders)
    # The long runs of many threads in many isolated interpreters, on the
    # oldest and the newest release that has such interpreters.
    isolated = [interpreter for interpreter in releases if interpreter.minor >= ISOLATED_FROM]
    for interpreter in {id(i): i for i in isolated[:1] + isolated[-1:]}.values():
        jobs.append(lambda i=interpreter: announce(stress_runs(i)))
    return jobs


def wheel_jobs(ready: List[Interpreter], made, rows: List[Row], tool_interpreter: Interpreter) -> List[Callable]:
    """Each interpreter's wheel checks, once the sdist and the stable-ABI
    wheel were made; a failure to make them is a row of its own."""
    if isinstance(made, Exception):
        rows.append(Row(tool_interpreter, "sdist and stable-ABI wheel", failed=1, notes=[str(made)]))
        return []
    sdist, stable = made
    newest = [interpreter for interpreter in ready if not interpreter.debug][-1]
    try:
        reference = reference_charts(newest)
    except Failed as failure:
        rows.append(Row(newest, "reference charts", failed=1, notes=[str(failure)]))
        return []
    engine_dir = newest.build_dir / "sample_engine"
    return [lambda i=interpreter: announce(interpreter_wheels(i, sdist, stable, reference, engine_dir))
            for interpreter in ready]


def main(arguments: List[str]) -> int:
    started = time.monotonic()
    wanted = [f"3.{minor}" for minor in MINORS if not arguments or f"3.{minor}" in arguments]
    found = {name: find(int(name.split(".")[1])) for name in wanted}
    from_sid = [f"3.{minor}{part}" for minor in FROM_SID for part in ("", "-dbg")]
    if not arguments or "dbg" in arguments or any(name in arguments for name in from_sid):
        try:
            newer, said = sid_interpreters()
        except Failed as failure:
            newer, said = [], f"CPython 3.14 and 3.15 from Debian sid: {failure}"
        print(said, flush=True)
        found.update({interpreter.name: interpreter for interpreter in newer
                      if not arguments or interpreter.name in arguments or (interpreter.debug and "dbg" in arguments)})
    if not arguments or "dbg" in arguments or f"3.{sys.version_info[1]}-dbg" in arguments:
        debug, said = debug_interpreter()
        print(said, flush=True)
        if debug is not None:
            found[debug.name] = debug
    interpreters = [interpreter for interpreter in found.values() if interpreter is not None]
    missing = [name for name, interpreter in found.items() if interpreter is None]
    releases = [interpreter for interpreter in interpreters if not interpreter.debug]
    workers = len(os.sched_getaffinity(0))
    print(f"interpreters: {', '.join(i.label for i in interpreters) or 'none'}; {workers} jobs at a time",
          flush=True)
    WORK.mkdir(parents=True, exist_ok=True)

    tool_interpreter = Interpreter(sys.version_info[1], sys.executable, sys.version.split()[0])
    made, *prepared = in_parallel([lambda: sdist_and_stable_wheel(tool_interpreter, releases[-1])] +
                                  [lambda i=i: prepare(i) for i in interpreters], workers)
    rows = [announce(Row(interpreter, "venv and build", failed=1, notes=[str(outcome)]))
            for interpreter, outcome in zip(interpreters, prepared) if isinstance(outcome, Exception)]
    ready = [interpreter for interpreter in interpreters if interpreter.build_dir is not None]
    if ready:
        jobs = test_jobs(ready) + wheel_jobs(ready, made, rows, tool_interpreter)
        for outcome in in_parallel(jobs, workers):
            if isinstance(outcome, Exception):
                outcome = Row(tool_interpreter, "stage", failed=1, notes=[raised_at(outcome)])
            rows.append(outcome)
    rows.sort(key=lambda row: (row.interpreter.minor, row.interpreter.debug))
    print_table(rows, missing)
    # A full disk fails every step at once; the figure tells it apart.
    print(f"interpreters stage: {time.monotonic() - started:.0f} s, "
          f"{shutil.disk_usage(str(WORK)).free / 2**30:.1f} GiB left free on the disk of {WORK}")
    return 1 if not ready or any(row.failed for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
