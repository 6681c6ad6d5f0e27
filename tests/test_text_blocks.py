"""The texts that toString hands out, kept by the engine past the call:
short ones live in small blocks that each thread reuses, longer ones in
blocks of their own size. Every text reads back as it was made whichever
thread frees it, after how many other calls and in whatever order with
texts and arrays; the counting build gets every block back, and the
fault-injecting build fails a hand-out from a reused block as any other."""

import json
import threading

import pytest

from build_support import MODULE_NAMES, lay_out, run_python

THREADS = 8
ROUNDS = 120
# The longest text that fits a small block (48 bytes with its NUL).
SMALL_TEXT = 47
ORDERS = {"first kept first": 0, "last kept first": 1, "alternately from both ends": 2}


def held_objects(thread, round_):
    """What one thread holds in one round: texts at both sides of the small
    block's size, empty and non-ASCII texts, one with a NUL inside, and
    arrays between them."""
    tag = f"t{thread}r{round_}"
    return [
        tag,
        [float(thread), float(round_), 0.25],
        tag.ljust(SMALL_TEXT, "s"),
        tag.ljust(SMALL_TEXT + 1, "l"),
        "",
        "h\u00e9\u2603" + tag,
        [1.5] * (round_ % 5),
        tag.ljust(300, "w"),
        tag + "\x00after",
    ]


def readings(objects):
    """What releaseHeld reads back from each held object."""
    return [obj.encode().split(b"\x00")[0] if isinstance(obj, str) else float(sum(obj)) for obj in objects]


@pytest.mark.parametrize("order", ORDERS.values(), ids=ORDERS.keys())
@pytest.mark.parametrize("offset", [0, 1, 3], ids=["own thread", "next thread", "third thread on"])
def test_kept_texts_read_back_intact_whichever_thread_frees_them(call, order, offset):
    barrier = threading.Barrier(THREADS)
    failures = []

    def work(thread):
        try:
            for round_ in range(ROUNDS):
                call("hold", thread, *held_objects(thread, round_))
                # Blocks given back on this thread meanwhile are reused by
                # the next texts it reads.
                call("hold", thread, f"late{thread}")
                barrier.wait()
                owner = (thread + offset) % THREADS
                seen = call("releaseHeld", owner, order)
                expected = readings(held_objects(owner, round_)) + [f"late{owner}".encode()]
                assert seen == expected, (thread, round_)
                barrier.wait()
        except BaseException as error:  # noqa: B902 - reported by the main thread
            failures.append(error)
            barrier.abort()

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not [f for f in failures if not isinstance(f, threading.BrokenBarrierError)], failures


def test_texts_kept_across_many_calls_outlive_the_blocks_reused_meanwhile(call):
    kept = [f"kept {i}" for i in range(40)]
    call("hold", 60, *kept)
    for i in range(500):  # reads and frees short texts, reusing the thread's blocks
        call("hold", 61, f"churn {i}")
        assert call("releaseHeld", 61, 0) == [f"churn {i}".encode()]
    assert call("releaseHeld", 60, 2) == [text.encode() for text in kept]


# Holds texts on threads that then end, frees them on the main thread, and
# reports the blocks outstanding and handed out; then fails the hand-out of
# a short text while the thread keeps a block to reuse.
COUNTING_SCRIPT = """
import ctypes, json, threading, {name} as m
library = ctypes.CDLL(m.__file__)
library.plotvaneFailAllocationsAfter.argtypes = [ctypes.c_long]
library.plotvaneOutstandingBlocks.restype = ctypes.c_long
library.plotvaneBlocksHandedOut.restype = ctypes.c_long
texts = ["short", "x" * {small}, "y" * 200, ""]
report = {{}}
before = library.plotvaneBlocksHandedOut()
def hold(slot):
    for round_ in range(10):
        m.callMethod("hold", slot, *texts, [1.0, 2.0])
threads = [threading.Thread(target=hold, args=(slot,)) for slot in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
report["outstanding while held"] = library.plotvaneOutstandingBlocks()
for slot in range(4):
    m.callMethod("releaseHeld", slot, 2)
report["outstanding after"] = library.plotvaneOutstandingBlocks()
# Each call's own name ("hold", "releaseHeld") is a short text too.
report["handed out"] = library.plotvaneBlocksHandedOut() - before
m.callMethod("hold", 5, "warm")
m.callMethod("releaseHeld", 5, 0)
library.plotvaneFailAllocationsAfter(1)  # the method name succeeds, the text fails
try:
    m.callMethod("hold", 5, "abc")
    report["failed hand-out"] = None
except MemoryError:
    report["failed hand-out"] = "MemoryError"
library.plotvaneFailAllocationsAfter(-1)
report["outstanding at the end"] = library.plotvaneOutstandingBlocks()
print(json.dumps(report))
"""


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_counting_build_gets_every_text_block_back(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    done = run_python(COUNTING_SCRIPT.format(name=name, small=SMALL_TEXT), cwd=folder)
    assert done.returncode == 0, done.stderr
    held_per_round = 3 + 1  # three non-empty texts and one array
    calls = 4 * 10 + 4
    assert json.loads(done.stdout) == {
        "outstanding while held": 4 * 10 * held_per_round,
        "outstanding after": 0,
        "handed out": 4 * 10 * held_per_round + calls,
        "failed hand-out": "MemoryError",
        "outstanding at the end": 0,
    }


# Threads that read and free short texts keep small blocks for reuse while
# they run; each thread's are freed when it ends.
THREAD_END_SCRIPT = """
import ctypes, json, threading, time, {name} as m
library = ctypes.CDLL(m.__file__)
library.plotvaneKeptSmallBlocks.restype = ctypes.c_long
library.plotvaneOutstandingBlocks.restype = ctypes.c_long
THREADS = 6
before = library.plotvaneKeptSmallBlocks()
alive = threading.Barrier(THREADS + 1)
done = threading.Barrier(THREADS + 1)
def work(slot):
    m.callMethod("hold", slot, *[f"text {{i}}" for i in range(5)])
    m.callMethod("releaseHeld", slot, 0)
    alive.wait()
    done.wait()
threads = [threading.Thread(target=work, args=(slot,)) for slot in range(THREADS)]
for thread in threads:
    thread.start()
alive.wait()
while_alive = library.plotvaneKeptSmallBlocks() - before
done.wait()
for thread in threads:
    thread.join()
# join() returns once a thread's Python code has finished, which below 3.13
# is before its system thread has ended and run its thread-local
# destructors: wait, within a bound, for those ends.
deadline = time.monotonic() + 30
while library.plotvaneKeptSmallBlocks() != before and time.monotonic() < deadline:
    time.sleep(0.01)
print(json.dumps([while_alive, library.plotvaneKeptSmallBlocks() - before, library.plotvaneOutstandingBlocks()]))
"""


# The interpreter's allocator setting, and the blocks kept by the threads
# while alive: with the interpreter's pools on, each thread keeps its five
# texts and the block of its last method name (the first one's was reused
# by its first text); with them off for a memory checker, no block is kept.
ALLOCATOR_SETTINGS = [("pymalloc", 6 * 6), ("malloc", 0)]


@pytest.mark.parametrize("setting, kept", ALLOCATOR_SETTINGS, ids=[s for s, _ in ALLOCATOR_SETTINGS])
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_a_threads_kept_blocks_are_freed_when_it_ends(artifacts, tmp_path, name, setting, kept):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    done = run_python(THREAD_END_SCRIPT.format(name=name), cwd=folder, env_extra={"PYTHONMALLOC": setting})
    assert done.returncode == 0, done.stderr
    while_alive, after, outstanding = json.loads(done.stdout)
    assert while_alive == kept
    assert (after, outstanding) == (0, 0)
