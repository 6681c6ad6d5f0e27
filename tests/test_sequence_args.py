"""toStringArray, toDoubleArray, toIntArray and their release routines."""

import array
import os
import types

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")

from build_support import lay_out, run_python
from routine_cases import SHARED_EMPTY, BadLength, HugeLength, LyingLength
from routine_cases import read

NUMBER_ROUTINES = ["toDoubleArray", "toIntArray"]
ALL_ROUTINES = ["toStringArray"] + NUMBER_ROUTINES


def gen(*items):
    """A fresh generator for every test that uses the row."""
    return lambda: (item for item in items)


def fresh(value):
    return value() if isinstance(value, types.FunctionType) else value


class FailingIterable:
    def __iter__(self):
        yield 1.0
        raise RuntimeError("iterator broke")


@pytest.mark.parametrize(
    "routine, value, items",
    [
        ("toDoubleArray", [1, 2.5, "3"], [1.0, 2.5, 3.0]),
        ("toDoubleArray", gen(0, 1, 2), [0.0, 1.0, 2.0]),
        ("toDoubleArray", "123", [1.0, 2.0, 3.0]),
        ("toDoubleArray", (4, 5), [4.0, 5.0]),
        ("toDoubleArray", range(3), [0.0, 1.0, 2.0]),
        ("toDoubleArray", {7: None}, [7.0]),
        ("toDoubleArray", array.array("i", [1, -2]), [1.0, -2.0]),
        ("toIntArray", ["0xff0000", 4294967295], [0x00FF0000, -1]),
        ("toIntArray", [2.5, -2.5, b"0x10"], [3, -2, 16]),
        ("toIntArray", b"AB", [65, 66]),
        ("toStringArray", ["x", "", None], [(b"x", False), SHARED_EMPTY, SHARED_EMPTY]),
        ("toStringArray", gen("a", b"b"), [(b"a", False), (b"b", False)]),
        ("toStringArray", "hi", [(b"h", False), (b"i", False)]),
    ],
)
def test_converts_every_item_in_order(call, routine, value, items):
    assert read(call, routine, fresh(value)) == (1, None, (items, len(items), False))


@pytest.mark.parametrize("routine", ALL_ROUTINES)
def test_none_is_the_null_array(call, routine):
    assert read(call, routine, None) == (1, None, ([], 0, True))


@pytest.mark.parametrize("routine", ALL_ROUTINES)
@pytest.mark.parametrize("empty", [[], (), gen(), ""])
def test_empty_is_a_success_with_count_0(call, routine, empty):
    rc, error, (items, count, _) = read(call, routine, fresh(empty))
    assert (rc, error, items, count) == (1, None, [], 0)


@pytest.mark.parametrize(
    "routine, value, error",
    [
        ("toDoubleArray", 5, TypeError),
        ("toDoubleArray", [1.0, "x", 3.0], ValueError),
        ("toDoubleArray", "12a", ValueError),
        ("toDoubleArray", FailingIterable(), RuntimeError),
        ("toIntArray", [1, "nope"], ValueError),
        ("toIntArray", [1, [2]], AttributeError),
        ("toStringArray", ["text", 1], AttributeError),
        ("toStringArray", ["a", "b", "\ud800"], UnicodeEncodeError),
        ("toStringArray", 3.5, TypeError),
    ],
)
def test_failure_leaves_the_exception_pending(call, routine, value, error):
    assert read(call, routine, value) == (0, error, None)


@pytest.mark.parametrize(
    "routine, value, items",
    [
        ("toDoubleArray", LyingLength([1.0]), [1.0]),  # claims three
        ("toDoubleArray", BadLength(), [1.0, 2.0]),  # its __len__ raises
        ("toDoubleArray", HugeLength(), [1.0]),  # claims 2**31
        ("toIntArray", HugeLength(), [1]),
        ("toStringArray", LyingLength(["a"]), [(b"a", False)]),
    ],
)
def test_a_claimed_length_is_never_consulted(call, routine, value, items):
    # What iterating the object gives is read, as list(value) holds it.
    assert read(call, routine, value) == (1, None, (items, len(items), False))


def test_items_are_converted_in_index_order_and_stop_at_the_first_failure(call):
    seen = []

    class Noisy:
        def __init__(self, n):
            self.n = n

        def __float__(self):
            seen.append(self.n)
            if self.n == 2:
                raise ArithmeticError("stop")
            return float(self.n)

    assert read(call, "toDoubleArray", [Noisy(n) for n in range(5)]) == (0, ArithmeticError, None)
    assert seen == [0, 1, 2]


CLAIMED_LENGTH_SCRIPT = """
import sys, {name} as m

if sys.platform == "win32":
    import ctypes

    class Counters(ctypes.Structure):  # PROCESS_MEMORY_COUNTERS
        _fields_ = [("cb", ctypes.c_uint32), ("faults", ctypes.c_uint32)] + [
            (field, ctypes.c_size_t) for field in (
                "peak", "working", "peak_paged_pool", "paged_pool", "peak_nonpaged_pool",
                "nonpaged_pool", "pagefile", "peak_pagefile")]

    def peak_kib():
        counters = Counters(cb=ctypes.sizeof(Counters))
        ctypes.windll.psapi.GetProcessMemoryInfo(ctypes.windll.kernel32.GetCurrentProcess(),
                                                 ctypes.byref(counters), counters.cb)
        return counters.peak // 1024
else:
    import resource

    def peak_kib():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

class Claims:
    def __len__(self):
        return 2**30
    def __getitem__(self, index):
        raise LookupError("no items after all")

before = peak_kib()
outcomes = [m.callMethod("read", routine, Claims())[:2] for routine in {routines!r}]
grown = peak_kib() - before
print([(rc, type(error).__name__) for rc, error in outcomes], grown)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer writes shadow memory for every allocation")
@pytest.mark.parametrize("name", ["pyplotvane3x", "pyplotvane32"])
def test_a_claimed_length_costs_no_memory_until_items_arrive(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name])
    done = run_python(CLAIMED_LENGTH_SCRIPT.format(name=name, routines=ALL_ROUTINES), cwd=folder)
    assert done.returncode == 0, done.stderr
    outcomes, grown_kib = done.stdout.rsplit(" ", 1)
    # Either the allocator refused the claimed size, or it was never touched.
    assert all(rc == 0 and error in ("LookupError", "MemoryError") for rc, error in eval(outcomes))
    assert int(grown_kib) < 64 * 1024


class SlowNdarray(np.ndarray):
    pass


@pytest.mark.parametrize(
    "value",
    [
        [2**64 - 1, 2**53 + 1, 2**100 + 5, -(2**63)],
        (2**64 - 1, 2**53 + 1, 2**100 + 5, -(2**63)),
        np.array([2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)], dtype="i8"),
        np.array([2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)], dtype="i8").view(SlowNdarray),
        np.array([2**64 - 1, 2**53 + 1, 2**40 + 5, 2**63], dtype="u8"),
        array.array("q", [2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)]),
        array.array("Q", [2**64 - 1, 2**53 + 1, 2**40 + 5, 2**63]),
    ],
    ids=["list", "tuple", "int64", "int64 subclass", "uint64", "array q", "array Q"],
)
def test_to_int_array_wraps_exact_integers_modulo_2_to_the_32(call, value):
    expected = [((int(v) + 2**31) % 2**32) - 2**31 for v in value]
    assert read(call, "toIntArray", value) == (1, None, (expected, 4, False))
