"""Leak and reference checks over the table of calls in call_cases: each row
repeated many times must leave native memory, Python memory and the
reference counts of its arguments as they were; every result must have the
caller as its only owner; and the fault-injecting build, which counts the
blocks its allocator hands out, must have none outstanding after any call,
also when an allocation fails part-way."""

import array
import ctypes
import gc
import json
import sys
import tracemalloc

import pytest

from build_support import DEBUG_INTERPRETER, MODULE_NAMES, ROOT, WINDOWS, lay_out, run_python
from call_cases import CASES, EXPECTED_ERRORS, run

REPEATS = 4000
WARM_UP = 200
# A leaked block or object costs at least 16 bytes, so one per call grows by
# 16 * REPEATS; allocator caches and free lists stay far below this.
BYTES_PER_CALL = 4

rows = pytest.mark.parametrize("factory", [factory for _, factory in CASES],
                               ids=[case_id for case_id, _ in CASES])


class MallInfo2(ctypes.Structure):
    _fields_ = [(field, ctypes.c_size_t) for field in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


class HeapInfo(ctypes.Structure):
    _fields_ = [("entry", ctypes.c_void_p), ("size", ctypes.c_size_t), ("use", ctypes.c_int)]


HEAP_OK, USED_ENTRY = -2, 1


def windows_crt_heap_in_use(heapwalk):
    """Bytes in use on the heap of msvcrt, the C runtime that MinGW builds
    allocate from (the interpreter's own objects live on the UCRT's heap)."""
    info, used = HeapInfo(), 0
    while heapwalk(ctypes.byref(info)) == HEAP_OK:
        if info.use == USED_ENTRY:
            used += info.size
    return used


def native_gauge():
    """Bytes in use on the C runtime's heap that the module allocates from."""
    if WINDOWS:
        heapwalk = ctypes.CDLL("msvcrt")._heapwalk
        heapwalk.argtypes = [ctypes.POINTER(HeapInfo)]
        return lambda: windows_crt_heap_in_use(heapwalk)
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    return lambda: libc.mallinfo2().uordblks


# Under the address sanitizer a freed block's address is not handed out again
# for a while, and the interpreter's method cache, keyed on the address of an
# attribute name, then keeps up to 4096 fresh copies of names such as "encode"
# alive: growth that is not the module's. The exact block count and the
# reference checks below still run there.
SANITIZED = not WINDOWS and hasattr(ctypes.CDLL(None), "__sanitizer_get_current_allocated_bytes")
memory_bounds = pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator defeats the interpreter's caches")


def growth(measure, call, factory):
    """How much measure() grew over REPEATS calls, after a warm-up."""
    run(call, factory, WARM_UP)
    gc.collect()
    before = measure()
    run(call, factory, REPEATS)
    gc.collect()
    return measure() - before


@memory_bounds
@rows
def test_native_memory_stays_flat(call, factory):
    assert growth(native_gauge(), call, factory) < REPEATS * BYTES_PER_CALL


@memory_bounds
@rows
def test_python_memory_stays_flat(call, factory):
    tracemalloc.start()
    try:
        grown = growth(lambda: tracemalloc.get_traced_memory()[0], call, factory)
    finally:
        tracemalloc.stop()
    assert grown < REPEATS * BYTES_PER_CALL


# From 3.12 on, objects such as None, small ints and interned texts are
# immortal: the interpreter starts their count at 2**32 - 1 and stops keeping
# it, and a stable-ABI module built with older headers, which adds and takes
# away plainly, moves it either way. No mortal object has 2**31 owners.
IMMORTAL_COUNT = 2**31


def is_immortal(obj):
    return sys.getrefcount(obj) >= IMMORTAL_COUNT


def watched(args):
    """The mortal arguments after the method name, and the mortal items of
    those that are lists or tuples. The method name is left out: it is an
    interned name that the interpreter's method cache may take or drop a
    reference to at any time."""
    objects = list(args[1:])
    for arg in args[1:]:
        if type(arg) in (list, tuple):
            objects.extend(arg)
    return [obj for obj in objects if not is_immortal(obj)]


def reference_counts(objects):
    """Each object's reference count, kept as machine integers: a list of
    int objects would itself hold a reference to any small int among the
    objects whose count it happens to equal."""
    return array.array("q", (sys.getrefcount(obj) for obj in objects))


def call_repeatedly(call, args, times):
    """Calls with the very same arguments; the outcomes are dropped."""
    for _ in range(times):
        try:
            call(*args)
        except EXPECTED_ERRORS:
            pass


# Objects that the whole interpreter shares: anything it does (a cache
# filled, a collection freeing what pointed at them) moves their counts by a
# few, so only a change that grows with the calls is a leak of theirs.
SHARED_SINGLETONS = (None, True, False, Ellipsis, NotImplemented)
LEAK_CALLS = 200


def shared(obj):
    return any(obj is singleton for singleton in SHARED_SINGLETONS)


@pytest.mark.architecture
@rows
def test_arguments_keep_their_reference_counts(call, factory):
    args = factory()
    objects = watched(args)
    call_repeatedly(call, args, 1)
    gc.disable()
    try:
        before = reference_counts(objects)
        call_repeatedly(call, args, LEAK_CALLS)
        after = reference_counts(objects)
    finally:
        gc.enable()
    for obj, count_before, count_after in zip(objects, before, after):
        if shared(obj):
            assert abs(count_after - count_before) < LEAK_CALLS // 2, repr(obj)
        else:
            assert count_after == count_before, repr(obj)


# A debug interpreter's total of the references it holds: every row repeated
# must leave it where it was, whatever the row's objects are (a reference
# taken and never given back, or given back twice, moves it by one a call).
# The few that the interpreter's caches take while it runs stay far below
# the bound.
TOTAL_CALLS = 2000
TOTAL_DRIFT = TOTAL_CALLS // 10


@pytest.mark.skipif(not DEBUG_INTERPRETER, reason="only a debug interpreter keeps a total of its references")
@rows
def test_total_of_references_stays_flat(artifacts, mod, factory):
    if not artifacts.debug_build(mod.__name__):
        pytest.skip("a stable-ABI module of a release build counts references without the debug interpreter")
    run(mod.callMethod, factory, WARM_UP)
    gc.collect()
    before = sys.gettotalrefcount()
    run(mod.callMethod, factory, TOTAL_CALLS)
    gc.collect()
    assert abs(sys.gettotalrefcount() - before) < TOTAL_DRIFT


def one_owner_counts():
    """What sys.getrefcount shows for a fresh object whose only owner is a
    local name, and for one whose only owner is a list: the call's argument
    adds a reference before 3.14, where 3.14 on borrows a local's."""
    local = object()
    held = [object()]
    return sys.getrefcount(local), [sys.getrefcount(held[i]) for i in range(len(held))][0]


ONE_OWNER, ONE_OWNER_IN_LIST = one_owner_counts()


@pytest.mark.architecture
@pytest.mark.parametrize(
    "routine, param",
    [
        ("fromDouble", 2.5),
        ("fromInt", 123456),
        ("fromString", b"text"),
        ("fromBytes", b"a\x00b\x00"),
        ("fromDoubleArray", [1.5, -2.0]),
    ],
)
def test_a_new_result_has_the_caller_as_its_only_owner(call, routine, param):
    made = call("make", routine, param)
    assert sys.getrefcount(made) == ONE_OWNER
    if isinstance(made, list):  # the list is each item's only owner
        assert [sys.getrefcount(made[i]) for i in range(len(made))] == [ONE_OWNER_IN_LIST] * len(made)


@pytest.mark.architecture
@pytest.mark.parametrize(
    "args, shared",
    [
        (("make", "fromBool", 7), 1),
        (("make", "fromBool", 0), 0),
        (("none",), None),
    ],
)
def test_a_shared_result_gains_no_reference(call, args, shared):
    if is_immortal(shared):
        pytest.skip("an immortal object keeps no count")
    call_repeatedly(call, args, 1)
    before = sys.getrefcount(shared)
    call_repeatedly(call, args, REPEATS)
    assert sys.getrefcount(shared) - before == 0


# Runs every row once as it is, then with the allocator failing from each of
# its first allocations on; prints the rows after which blocks were left.
OUTSTANDING_SCRIPT = """
import ctypes, json, sys
sys.path.insert(0, {tests!r})
import {name} as m
from call_cases import CASES, EXPECTED_ERRORS
library = ctypes.CDLL(m.__file__)
library.plotvaneFailAllocationsAfter.argtypes = [ctypes.c_long]
library.plotvaneOutstandingBlocks.restype = ctypes.c_long
left = []
for case_id, factory in CASES:
    for allowed in [-1] + list(range({fault_positions})):
        library.plotvaneFailAllocationsAfter(allowed)
        try:
            m.callMethod(*factory())
        except EXPECTED_ERRORS:
            pass
        library.plotvaneFailAllocationsAfter(-1)
        outstanding = library.plotvaneOutstandingBlocks()
        if outstanding != 0:
            left.append([case_id, allowed, outstanding])
            break
print(json.dumps(left))
"""

# The longest row allocates the array and four copies after the engine's own
# two names: failing at every one of these reaches each release step.
FAULT_POSITIONS = 10


@pytest.mark.architecture
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_no_block_outstanding_after_any_call(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    script = OUTSTANDING_SCRIPT.format(name=name, tests=str(ROOT / "tests"),
                                       fault_positions=FAULT_POSITIONS)
    done = run_python(script, cwd=folder)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == []
