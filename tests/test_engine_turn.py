"""The engine's one turn: engine code of no two calls runs at once, whatever
interpreter, thread, greenlet or module copy makes them, and other calls
come in only while a table routine runs. The stand-in engine's "spin" and
"spinRead" count every stretch of their engine code in and out and note
each time one finds another running; each scenario runs in a fresh
process, which must also end (a hang fails it), and reads that count.

Scenarios: many threads in each of several isolated interpreters; a
conversion that runs code in another interpreter while its own
interpreter's other threads call; both builds, and two copies of one build,
in one process; a greenlet paused inside a conversion that is destroyed or
whose thread ends; an interrupt while a call waits; a waiting interpreter
while another one's threads keep the engine busy; a conversion that waits
for another interpreter's call."""

import os
import shutil
import sys

import pytest

from build_support import MODULE_NAMES, ROOT, WINDOWS, lay_out, run_python
from isolated_interpreters import MISSING

try:
    import greenlet
except ImportError:
    greenlet = None

needs_isolated = pytest.mark.skipif(MISSING is not None, reason=MISSING or "")
needs_greenlet = pytest.mark.skipif(greenlet is None or "libasan" in os.environ.get("LD_PRELOAD", ""),
                                    reason="no greenlet here, or the address sanitizer, which cannot follow it")

# Seconds a scenario may take before it counts as hung.
HANG = 100

# Run before each scenario: the module as m, and helpers.
PRELUDE = """
import sys, threading, time
import {module} as m
from isolated_interpreters import Isolated

def overlaps():
    return m.callMethod("overlaps")

def in_threads(count, work):
    failures = []
    def guarded(index):
        try:
            work(index)
        except BaseException as failure:
            failures.append(repr(failure))
    threads = [threading.Thread(target=guarded, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    return threads, failures

def joined(started):
    threads, failures = started
    for thread in threads:
        thread.join()
    assert not failures, failures
"""

# Each interpreter's threads (m bound to the module) call for the seconds,
# in turn a spin of 1-2 ms, a spin around a conversion that lets go of the
# interpreter lock, and a plain call.
CALLING = """
import threading, time
class Yielding:
    def __float__(self):
        time.sleep(0)
        return 2.0
def calls(seconds):
    end = time.monotonic() + seconds
    turn = 0
    while time.monotonic() < end:
        turn += 1
        if turn % 3 == 0:
            m.callMethod("spin", 1000.0 + (turn % 5) * 250.0)
        elif turn % 3 == 1:
            assert m.callMethod("spinRead", Yielding(), 300.0) == 2.0
        else:
            m.callMethod("none")
failures = []
def guarded():
    try:
        calls({seconds})
    except BaseException as failure:
        failures.append(repr(failure))
threads = [threading.Thread(target=guarded) for _ in range({threads})]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
assert not failures, failures
"""

MANY_INTERPRETERS = PRELUDE + """
code = {calling!r}
def interpreter(index):
    with Isolated() as sub:
        sub.run("import {module} as m\\n" + code)
started = in_threads({interpreters}, interpreter)
exec(code)  # the main interpreter's threads too
joined(started)
print(overlaps())
"""


def scenario(artifacts, tmp_path, module, body, modules=None, **values):
    """Runs the body (formatted with the module's name and the values) in a
    fresh process beside the module, the engine and the interpreter helper;
    its standard output."""
    folder = lay_out(artifacts, tmp_path / "run", modules=modules or [module])
    shutil.copy2(ROOT / "tests" / "isolated_interpreters.py", folder)
    done = run_python(body.format(module=module, **values), cwd=folder, timeout=HANG)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def calling(seconds, threads):
    return CALLING.format(seconds=seconds, threads=threads)


@needs_isolated
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_threads_of_isolated_interpreters_never_run_engine_code_at_once(artifacts, tmp_path, module):
    code = calling(2.5, 4)
    out = scenario(artifacts, tmp_path, module, MANY_INTERPRETERS, calling=code, interpreters=3)
    assert int(out) == 0


@pytest.mark.stress
@needs_isolated
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_threads_of_isolated_interpreters_never_run_engine_code_at_once_for_long(artifacts, tmp_path, module):
    code = calling(60, 6)
    out = scenario(artifacts, tmp_path, module, MANY_INTERPRETERS, calling=code, interpreters=5)
    assert int(out) == 0


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_threads_of_one_interpreter_never_run_engine_code_at_once(artifacts, tmp_path, module):
    code = calling(1.5, 6)
    out = scenario(artifacts, tmp_path, module, PRELUDE + "exec({code!r})\nprint(overlaps())", code=code)
    assert int(out) == 0


# A conversion of the main interpreter runs a call in an isolated one on the
# same thread, while the main interpreter's other threads call.
NESTED_IN_ANOTHER = PRELUDE + """
sub = Isolated()
sub.run("import {module} as m")
class CallsThere:
    def __float__(self):
        sub.run("m.callMethod('spin', 400.0)")
        return 1.0
def nesting(index):
    for _ in range(150):
        assert m.callMethod("spinRead", CallsThere(), 200.0) == 1.0
def calling(index):
    for _ in range(400):
        m.callMethod("spin", 300.0)
nesting_threads = in_threads(1, nesting)
joined(in_threads(4, calling))
joined(nesting_threads)
sub.close()
print(overlaps())
"""


@needs_isolated
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_call_of_another_interpreter_inside_a_conversion(artifacts, tmp_path, module):
    assert int(scenario(artifacts, tmp_path, module, NESTED_IN_ANOTHER)) == 0


# Both builds, or one build's two copies, each in an interpreter of its own,
# loading the one engine. The copies are two files in two folders whose
# engine is one file.
TWO_MODULES = """
import threading
from isolated_interpreters import Isolated
LOAD = '''
import importlib.util
def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
'''
exec(LOAD)
m = load({first[0]!r}, {first[1]!r})
failures = []
def interpreter():
    try:
        with Isolated() as sub:
            sub.run(LOAD + {second!r} + {calling!r})
    except BaseException as failure:
        failures.append(repr(failure))
others = [threading.Thread(target=interpreter) for _ in range(2)]
for other in others:
    other.start()
exec({calling!r})
for other in others:
    other.join()
assert not failures, failures
print(m.callMethod("overlaps"))
"""


@needs_isolated
@pytest.mark.parametrize("copies", ["both builds", "two copies of pyplotvane3x", "two copies of pyplotvane32"])
def test_every_module_copy_takes_the_one_turn(artifacts, tmp_path, copies):
    if WINDOWS and copies.startswith("two copies"):
        pytest.skip("two paths of one engine file are two engines to the Windows loader")
    base = lay_out(artifacts, tmp_path / "engine", modules=[])
    if copies == "both builds":
        names, folders = list(MODULE_NAMES), [base, base]
    else:
        names, folders = [copies.split()[-1]] * 2, [tmp_path / "first", tmp_path / "second"]
    loaded = []
    for name, folder in zip(names, folders):
        folder.mkdir(exist_ok=True)
        source = artifacts.module(name)
        shutil.copy2(source, folder / source.name)
        if folder != base:
            os.symlink(base / "plotvane.dll", folder / "plotvane.dll")
        loaded.append((name, str(folder / source.name)))
    shutil.copy2(ROOT / "tests" / "isolated_interpreters.py", base)
    second = "m = load({!r}, {!r})\n".format(*loaded[1])
    body = TWO_MODULES.format(first=loaded[0], second=second, calling=calling(2.0, 3))
    done = run_python(body, cwd=base, timeout=HANG)
    assert done.returncode == 0, done.stdout + done.stderr
    assert int(done.stdout) == 0


# A call paused for good: in a greenlet of a subinterpreter that shares the
# main interpreter's lock, while the main interpreter calls, and then
# destroyed, or left paused while the subinterpreter is destroyed; in a
# greenlet of a thread that then ends. The main interpreter's later calls (and, where there are
# isolated interpreters, another's) still run.
PAUSED_FOR_GOOD = PRELUDE + """
code = '''
import gc, greenlet, {module} as m
class Pausing:
    def __float__(self):
        greenlet.getcurrent().parent.switch()
        return 1.0
paused = greenlet.greenlet(lambda: m.callMethod("spinRead", Pausing(), 100.0))
paused.switch()
'''
if {where!r} != "ended thread":
    try:
        import _interpreters as low
    except ImportError:
        import _xxsubinterpreters as low
    if sys.version_info >= (3, 13):
        sub = low.create("legacy")
    elif sys.version_info >= (3, 12):
        sub = low.create(isolated=False)
    else:
        sub = low.create()
    run = low.exec if hasattr(low, "exec") else low.run_string
    run(sub, code)
    # While the subinterpreter's call is paused, on this thread and another.
    m.callMethod("spin", 10.0)
    joined(in_threads(1, lambda index: m.callMethod("spin", 10.0)))
    if {where!r} == "destroyed greenlet":
        run(sub, "del paused; gc.collect()")
    low.destroy(sub)  # with the greenlet paused, where it was left so
else:
    ended = threading.Thread(target=lambda: exec(code, {{}}))
    ended.start()
    ended.join()
    m.callMethod("spin", 10.0)
    if {isolated}:
        with Isolated() as other:
            other.run("import {module} as m; m.callMethod('spin', 10.0)")
m.callMethod("spin", 10.0)
joined(in_threads(1, lambda index: m.callMethod("spin", 10.0)))
print(overlaps())
"""


def _has_shared_lock_subinterpreters():
    try:
        import _interpreters  # noqa: F401
    except ImportError:
        try:
            import _xxsubinterpreters  # noqa: F401
        except ImportError:
            return False
    return True


@needs_greenlet
@pytest.mark.parametrize("where", ["destroyed greenlet", "destroyed subinterpreter", "ended thread"])
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_call_paused_for_good_holds_no_turn(artifacts, tmp_path, module, where):
    if where != "ended thread" and not _has_shared_lock_subinterpreters():
        pytest.skip("this interpreter has no subinterpreter module")
    out = scenario(artifacts, tmp_path, module, PAUSED_FOR_GOOD, where=where, isolated=MISSING is None)
    assert int(out) == 0


# The main thread waits for an isolated interpreter's long call and is
# interrupted: KeyboardInterrupt while the other call is still running, and
# its later calls run.
INTERRUPTED = PRELUDE + """
import ctypes, os, signal
engine = ctypes.CDLL(os.path.abspath("plotvane.dll"))  # the one loaded
sub = Isolated()
sub.run("import {module} as m")
long_call = threading.Thread(target=lambda: sub.run("m.callMethod('spin', 3e6)"))
long_call.start()
while engine.standinEngineCodeRunning() == 0:
    time.sleep(0.001)
threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
try:
    m.callMethod("spin", 1.0)
    raise SystemExit("the call ran while the other one held the turn")
except KeyboardInterrupt:
    assert engine.standinEngineCodeRunning() == 1, "interrupted only once the other call had ended"
long_call.join()
sub.close()
m.callMethod("spin", 1.0)
print(overlaps())
"""


@needs_isolated
@pytest.mark.skipif(WINDOWS, reason="SIGINT by os.kill ends a Windows process")
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_waiting_call_is_interrupted(artifacts, tmp_path, module):
    assert int(scenario(artifacts, tmp_path, module, INTERRUPTED)) == 0


# An isolated interpreter makes its calls while the main interpreter's
# threads call without a pause, the engine busy in between ("busy") or
# their conversions sleeping 1 ms ("sleepy"); the main interpreter's calls
# made meanwhile, per call of the waiting one, stay few.
NOT_STARVED = PRELUDE + """
stop = []
made = [0]
class Sleepy:
    def __float__(self):
        time.sleep(0.001)
        return 1.0
def hammer(index):
    deadline = time.monotonic() + 60
    while not stop and time.monotonic() < deadline:
        if {kind!r} == "busy":
            m.callMethod("spin", 200.0)
        else:
            m.callMethod("spinRead", Sleepy(), 50.0)
        made[0] += 1
hammering = in_threads(3, hammer)
time.sleep(0.2)
before = made[0]
with Isolated() as sub:
    sub.run("import {module} as m\\nfor _ in range(50): m.callMethod('spin', 1.0)")
during = made[0] - before
stop.append(True)
joined(hammering)
print(during, overlaps())
"""


@needs_isolated
@pytest.mark.parametrize("kind", ["busy", "sleepy"])
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_waiting_interpreter_is_not_starved(artifacts, tmp_path, module, kind):
    during, found = map(int, scenario(artifacts, tmp_path, module, NOT_STARVED, kind=kind).split())
    assert found == 0
    assert during < 50 * 200, during  # hand-offs per waiting call, with room for a loaded machine


# A conversion that waits for a call made in another interpreter: a worker of
# 3.14's InterpreterPoolExecutor where there is one, else an isolated
# interpreter in a thread of its own.
WAITS_FOR_ANOTHER = PRELUDE + """
try:
    from concurrent.futures import InterpreterPoolExecutor
except ImportError:
    InterpreterPoolExecutor = None
import turn_task
if InterpreterPoolExecutor is not None:
    pool = InterpreterPoolExecutor(max_workers=2)
    def elsewhere():
        return pool.submit(turn_task.spin, 300.0).result()
else:
    def elsewhere():
        done = []
        def run():
            with Isolated() as sub:
                sub.run("import turn_task; turn_task.spin(300.0)")
            done.append(1.0)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
        return done[0]
class Waits:
    def __float__(self):
        return elsewhere()
def calling(index):
    for _ in range(20):
        assert m.callMethod("spinRead", Waits(), 100.0) == 1.0
joined(in_threads(3, calling))
if InterpreterPoolExecutor is not None:
    pool.shutdown()
print(overlaps())
"""

TASK = """
import {module} as m
def spin(microseconds):
    m.callMethod("spin", microseconds)
    return 1.0
"""


@needs_isolated
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_conversion_waits_for_a_call_of_another_interpreter(artifacts, tmp_path, module):
    (tmp_path / "run").mkdir()
    (tmp_path / "run" / "turn_task.py").write_text(TASK.format(module=module))
    assert int(scenario(artifacts, tmp_path, module, WAITS_FOR_ANOTHER)) == 0
