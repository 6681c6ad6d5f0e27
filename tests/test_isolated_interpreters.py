"""Both modules in isolated subinterpreters, each with its own interpreter
lock, running at once: each imports its own module, draws the same charts
as the main interpreter, and shares the one engine, whose code never runs
for two calls at once; nested calls within one interpreter, an
interpreter closed while another is calling, and what the calls leave
behind. Each scenario runs in a fresh process, the interpreters in threads
of their own."""

import json
import shutil

import pytest

from build_support import MODULE_NAMES, ROOT, lay_out, run_python
from isolated_interpreters import MISSING

pytestmark = pytest.mark.skipif(MISSING is not None, reason=MISSING or "")

INTERPRETERS = 4

# Runs the code (formatted with each interpreter's index) in INTERPRETERS
# isolated interpreters at once, each in a thread of its own; raises with
# every failure's account.
IN_PARALLEL = """
import sys, threading
from isolated_interpreters import Isolated

def in_parallel(code, count={count}):
    failures = []
    def work(index):
        try:
            with Isolated() as interpreter:
                interpreter.run(code.replace("INDEX", str(index)))
        except Exception as failure:
            failures.append(f"{{index}}: {{failure}}")
    threads = [threading.Thread(target=work, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise SystemExit("\\n".join(failures))
""".format(count=INTERPRETERS)


def folder_with(artifacts, tmp_path, module, engine="engine_a", faulty=False):
    """The module, the engine and the interpreter helper laid out together."""
    folder = lay_out(artifacts, tmp_path / "run", modules=[module], engine=engine, faulty=faulty)
    shutil.copy2(ROOT / "tests" / "isolated_interpreters.py", folder)
    return folder


def run_scenario(folder, body):
    done = run_python(IN_PARALLEL + body, cwd=folder)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


CHARTS = """
import bar_chart, line_chart, {module} as m
out = {out!r}
for name, draw in (("line", line_chart.draw), ("bar", bar_chart.draw)):
    with open(f"{{out}}/main-{{name}}.svg", "wb") as file:
        file.write(draw(m.callMethod))
in_parallel('''
import bar_chart, line_chart, {module} as m
assert (m.id, m.major_ver, m.minor_ver) == ({module!r}, 5, 0), (m.id, m.major_ver, m.minor_ver)
for turn in range(5):
    for name, draw in (("line", line_chart.draw), ("bar", bar_chart.draw)):
        with open(f"{out}/INDEX-{{turn}}-{{name}}.svg", "wb") as file:
            file.write(draw(m.callMethod))
''')
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_isolated_interpreters_draw_the_same_charts_at_once(artifacts, tmp_path, module):
    folder = folder_with(artifacts, tmp_path, module, engine=None)
    shutil.copy2(artifacts.sample_engine, folder / "plotvane.dll")
    for example in ("chart_example.py", "line_chart.py", "bar_chart.py"):
        shutil.copy2(ROOT / "examples" / example, folder)
    out = tmp_path / "svg"
    out.mkdir()
    run_scenario(folder, CHARTS.format(module=module, out=out.as_posix()))
    for name in ("line", "bar"):
        expected = (out / f"main-{name}.svg").read_bytes()
        assert b"<svg" in expected
        drawn = sorted(out.glob(f"*-*-{name}.svg"))
        assert len(drawn) == INTERPRETERS * 5
        assert [path.name for path in drawn if path.read_bytes() != expected] == []


# Calls whose conversion lets go of the interpreter lock (a sleep) while the
# engine counts the calls in progress, and engine code on both sides of the
# conversion that looks for other engine code running; the main interpreter
# calls at the same time. Engine code never overlaps, while calls do: the
# others come in while a conversion sleeps.
OVERLAPS = """
import threading, time, {module} as m

class Slow:
    def __float__(self):
        time.sleep(0.0005)
        return 1.0

CALLS = '''
import time, {module} as m
class Slow:
    def __float__(self):
        time.sleep(0.0005)
        return 1.0
for _ in range(200):
    m.callMethod("overlap", Slow())
    m.callMethod("spinRead", Slow(), 100.0)
'''
def main_calls():
    for _ in range(200):
        m.callMethod("overlap", Slow())
        m.callMethod("spinRead", Slow(), 100.0)
main = threading.Thread(target=main_calls)
main.start()
in_parallel(CALLS)
main.join()
print(m.callMethod("overlap", 0.0), m.callMethod("overlaps"))
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_the_engine_never_runs_code_of_two_interpreters_at_once(artifacts, tmp_path, module):
    folder = folder_with(artifacts, tmp_path, module)
    most_in_progress, overlaps = run_scenario(folder, OVERLAPS.format(module=module)).split()
    assert int(overlaps) == 0
    assert float(most_in_progress) > 1.0


# A conversion that calls again, in every interpreter at once.
NESTED = """
import {module} as m
CODE = '''
import {module} as m
class Nested:
    def __float__(self):
        return m.callMethod("sum", "toDoubleArray", [0.5, INDEX])
for _ in range(300):
    assert m.callMethod("sum", "toDoubleArray", [Nested(), Nested(), 1.0]) == 2 * (0.5 + INDEX) + 1.0
'''
in_parallel(CODE)
print(m.callMethod("sum", "toDoubleArray", [1.0, 2.0]))
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_conversion_calls_again_inside_an_isolated_interpreter(artifacts, tmp_path, module):
    folder = folder_with(artifacts, tmp_path, module)
    assert float(run_scenario(folder, NESTED.format(module=module))) == 3.0


# One interpreter calls on and on while others are made, used and closed.
CLOSED_WHILE_CALLING = """
import threading, {module} as m
from isolated_interpreters import Isolated

with Isolated() as steady:
    steady.run("import {module} as m, array")
    stop = []
    def keep_calling():
        while not stop:
            steady.run('assert m.callMethod("sum", "toDoubleArray", array.array("d", range(100))) == 4950.0')
    caller = threading.Thread(target=keep_calling)
    caller.start()
    try:
        for _ in range(10):
            with Isolated() as passing:
                passing.run('import {module} as m; assert m.callMethod("sum", "toIntArray", (1, 2)) == 3.0')
    finally:
        stop.append(True)
        caller.join()
    steady.run('assert m.callMethod("sum", "toDoubleArray", [1.5]) == 1.5')
print(m.callMethod("sum", "toDoubleArray", [2.5]))
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_an_interpreter_closed_while_another_is_calling(artifacts, tmp_path, module):
    folder = folder_with(artifacts, tmp_path, module)
    assert float(run_scenario(folder, CLOSED_WHILE_CALLING.format(module=module))) == 2.5


# Rows of calls repeated in every interpreter at once: each argument keeps
# its reference count, and the block-counting build has no block
# outstanding afterwards.
LEAKS = """
import ctypes, {module} as m
library = ctypes.CDLL(m.__file__)
library.plotvaneOutstandingBlocks.restype = ctypes.c_long
in_parallel('''
import array, sys, {module} as m
rows = [
    ("sum", "toDoubleArray", [1.5, 2.5, 3.0]),
    ("sum", "toDoubleArray", array.array("d", [1.0, 2.0])),
    ("sum", "toIntArray", (1, 2, 3)),
    ("sum", "toDoubleArray", ["x", 1.0]),
    ("read", "toString", "text \\u00fc " + str(INDEX)),
    ("make", "fromString", b"made"),
    ("make", "fromDoubleArray", [1.5, -2.0]),
]
for row in rows:
    for _ in range(50):
        try:
            m.callMethod(*row)
        except TypeError:
            pass
    before = [sys.getrefcount(item) for item in row]
    for _ in range(2000):
        try:
            m.callMethod(*row)
        except TypeError:
            pass
    after = [sys.getrefcount(item) for item in row]
    assert before == after, (row, before, after)
''')
print(library.plotvaneOutstandingBlocks())
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_calls_in_isolated_interpreters_leave_nothing_behind(artifacts, tmp_path, module):
    folder = folder_with(artifacts, tmp_path, module, faulty=True)
    assert int(run_scenario(folder, LEAKS.format(module=module))) == 0
