"""toStringArray, toDoubleArray, toIntArray and their release routines on
sequences and iterables: every item in order, None as the null array, a
claimed length never consulted, iterators that break, exact lists and
tuples read in runs of exact numbers, where an item whose conversion runs
Python code may change the list and every item after it is read from what
the list holds then, and every other argument that is no trusted numeric
array read as list(x) holds it. Numeric arrays read where they lie are
tested in test_array_buffers.py."""

import array
import collections
import collections.abc
import math
import os
import types

import pytest
from hypothesis import given, strategies as st

from build_support import lay_out, run_python
from property_settings import property_settings
from routine_cases import (ARRAY_ROUTINES, NUMBER_ARRAY_ROUTINES, SCALAR_OF, SHARED_EMPTY, BadLength, HugeLength,
                           ListChild, LyingLength, ShrinkingSequence, TupleChild, breaking_generator,
                           UNUSABLE_LENGTHS, float_takes_index, general_twin, numpy, read, reading_elements,
                           same_reading, with_length)

try:
    import pandas as pd
except ImportError:  # pandas has wheels for release builds only, none for a debug one
    pd = None
needs_pandas = pytest.mark.skipif(pd is None, reason="pandas has wheels for release builds only, none for a debug one")

PROPERTY = property_settings(300)


# Every item in order


def gen(*items):
    """A fresh generator for every test that uses the row."""
    return lambda: (item for item in items)


def fresh(value):
    return value() if isinstance(value, types.FunctionType) else value


class FailingIterable:
    def __iter__(self):
        yield 1.0
        raise RuntimeError("iterator broke")


@pytest.mark.architecture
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


@pytest.mark.architecture
@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_none_is_the_null_array(call, routine):
    assert read(call, routine, None) == (1, None, ([], 0, True))


@pytest.mark.architecture
@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize("empty", [[], (), gen(), ""])
def test_empty_is_a_success_with_count_0(call, routine, empty):
    rc, error, (items, count, _) = read(call, routine, fresh(empty))
    assert (rc, error, items, count) == (1, None, [], 0)


@pytest.mark.architecture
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


# Claimed lengths


CLAIMED_ITEMS = {
    "toStringArray": ([(b"1", False), (b"2", False)], 2, False),
    "toDoubleArray": ([1.0, 2.0], 2, False),
    "toIntArray": ([1, 2], 2, False),
}


CLAIMED_LENGTHS = [
    pytest.param("toDoubleArray", LyingLength([1.0]), [1.0], id="toDoubleArray-claims three"),
    pytest.param("toDoubleArray", BadLength(), [1.0, 2.0], id="toDoubleArray-__len__ raises"),
    pytest.param("toDoubleArray", HugeLength(), [1.0], id="toDoubleArray-claims 2**31"),
    pytest.param("toIntArray", HugeLength(), [1], id="toIntArray-claims 2**31"),
    pytest.param("toStringArray", LyingLength(["a"]), [(b"a", False)], id="toStringArray-claims three"),
] + [
    pytest.param(routine, with_length(length), CLAIMED_ITEMS[routine][0], id=f"{routine}-{case}")
    for routine in ARRAY_ROUTINES for case, length, _ in UNUSABLE_LENGTHS
]


@pytest.mark.architecture
@pytest.mark.parametrize("routine, value, items", CLAIMED_LENGTHS)
def test_a_claimed_length_is_never_consulted(call, routine, value, items):
    # What iterating the object gives is read, as list(value) holds it.
    assert read(call, routine, value) == (1, None, (items, len(items), False))


@pytest.mark.architecture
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


@pytest.mark.architecture
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer writes shadow memory for every allocation")
@pytest.mark.parametrize("name", ["pyplotvane3x", "pyplotvane32"])
def test_a_claimed_length_costs_no_memory_until_items_arrive(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name])
    done = run_python(CLAIMED_LENGTH_SCRIPT.format(name=name, routines=ARRAY_ROUTINES), cwd=folder)
    assert done.returncode == 0, done.stderr
    outcomes, grown_kib = done.stdout.rsplit(" ", 1)
    # Either the allocator refused the claimed size, or it was never touched.
    assert all(rc == 0 and error in ("LookupError", "MemoryError") for rc, error in eval(outcomes))
    assert int(grown_kib) < 64 * 1024


# Iterators that break


def generator_stop_is_an_error():
    """Whether this interpreter turns a StopIteration raised inside a
    generator into RuntimeError (always from 3.7 on)."""
    try:
        list(breaking_generator([], StopIteration()))
    except RuntimeError:
        return True
    return False


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize(
    "error, pending",
    [
        (LookupError("broke"), LookupError),
        (KeyboardInterrupt(), KeyboardInterrupt),  # not an Exception, still only pending
        (StopIteration(), RuntimeError),  # a generator's StopIteration becomes RuntimeError
    ],
)
def test_an_iterator_that_raises_after_several_items(call, routine, error, pending):
    if pending is RuntimeError and not generator_stop_is_an_error():
        pytest.skip("this interpreter ends a generator quietly at a StopIteration raised inside it")
    items = ["1", "2", "3", "4", "5"]
    assert read(call, routine, breaking_generator(items, error)) == (0, pending, None)


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_an_iterator_request_that_returns_no_iterator(call, routine):
    class NoIterator:
        def __iter__(self):
            return 5

    assert read(call, routine, NoIterator()) == (0, TypeError, None)


# Lists changed while they are read


class Hook:
    """An item that runs effect(list) in its conversion (__float__ or encode)
    and then converts as value."""

    def __init__(self, value, effect):
        self.value, self.effect, self.owner = value, effect, None

    def __float__(self):
        self.effect(self.owner)
        return float(self.value)

    def encode(self, encoding):
        self.effect(self.owner)
        return str(self.value).encode(encoding)


def hooked(first, rest, effect):
    """An exact list whose first item runs effect on the list when converted."""
    hook = Hook(first, effect)
    items = [hook] + list(rest)
    hook.owner = items
    return items


def remove_self(items):
    items[0] = None  # the list held the only other reference to the item


SEQUENCE_CHANGES = [
    # (effect on the list, outcome per routine kind: numbers, texts)
    pytest.param(list.clear, (0, IndexError, None), (0, IndexError, None), id="cleared"),
    pytest.param(lambda items: items.append(9), (1, None, ([1.0, 2.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"2", False), (b"3", False)], 3, False)),
                 id="grows: the measured count is read"),
    pytest.param(lambda items: items.__setitem__(1, "7"), (1, None, ([1.0, 7.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"7", False), (b"3", False)], 3, False)),
                 id="next item replaced: read afresh"),
    pytest.param(remove_self, (1, None, ([1.0, 2.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"2", False), (b"3", False)], 3, False)),
                 id="item drops itself"),
]


@pytest.mark.parametrize("effect, numbers, texts", SEQUENCE_CHANGES)
@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_a_list_changed_while_it_is_read(call, routine, effect, numbers, texts):
    rest = ["2", "3"] if routine == "toStringArray" else [2, 3.0]
    expected = texts if routine == "toStringArray" else numbers
    if routine == "toIntArray" and expected[0] == 1:
        expected = (1, None, ([int(v) for v in expected[2][0]], 3, False))
    assert read(call, routine, hooked(1, rest, effect)) == expected


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_a_sequence_that_shrinks_as_it_is_read_gives_what_its_iteration_gives(call, routine):
    # Item 0, then item 1 of the three left; then item 2 of two ends it.
    assert read(call, routine, ShrinkingSequence(["1", "2", "3", "4"])) == (1, None, CLAIMED_ITEMS[routine])


LENGTH = 40  # several runs, and items on both sides of every change


class Changer:
    """A number whose conversion (__float__) first runs effect(items, at) on
    the list that holds it at position at."""

    def __init__(self, value, effect):
        self.value, self.effect, self.items, self.at = value, effect, None, None

    def change(self):
        self.effect(self.items, self.at)

    def __float__(self):
        self.change()
        return float(self.value)


class IndexChanger(Changer):
    """The same through __index__ alone."""

    __float__ = None

    def __index__(self):
        self.change()
        return int(self.value)


def clear(items, at):
    items.clear()


def shrink_to_next(items, at):
    del items[at + 1:]


def shrink_by_three(items, at):
    del items[-3:]


def grow(items, at):
    items.extend([0.5] * 200)  # storage moves; only the measured count is read


def replace_later(items, at):
    items[at + 1:at + 3] = [7, "12"]  # a text needs its full rule, then the run goes on
    items[-1] = 2.0**40


def replace_earlier(items, at):
    items[0] = 99.0  # already read


def move_storage(items, at):
    # Regrown and cut back: the same length in fresh storage, new values.
    length = len(items)
    items.extend(range(1000))
    del items[length:]
    items[:] = [v * 3 for v in range(length)]


def drop_itself(items, at):
    items[at] = None  # the list held the only other reference to the item


EFFECTS = [clear, shrink_to_next, shrink_by_three, grow, replace_later, replace_earlier, move_storage,
           drop_itself]


def build(at, effect, changer_type, ints):
    """An exact list of LENGTH numbers (ints or floats) with a changer at
    position at, whose effect acts on this very list."""
    items = [(i * 7 - 100) if ints else (i * 0.75 - 9.5) for i in range(LENGTH)]
    changer = changer_type(5, effect)
    changer.items, changer.at = items, at
    items[at] = changer
    return items


def one_by_one(call, routine, items):
    """The reading of items by position with the scalar routine."""
    count = len(items)
    values = []
    for i in range(count):
        if i >= len(items):
            return 0, IndexError, None
        rc, error, value = read(call, SCALAR_OF[routine], items[i])
        if not rc:
            return 0, error, None
        values.append(value)
    return 1, None, (values, count, False)


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("changer", [Changer, IndexChanger], ids=["__float__", "__index__"])
@pytest.mark.parametrize("at", [0, 17, LENGTH - 3])
@pytest.mark.parametrize("effect", EFFECTS, ids=[e.__name__ for e in EFFECTS])
def test_a_list_changed_by_a_conversion_mid_run(call, routine, changer, at, effect):
    if changer is IndexChanger and not float_takes_index():
        pytest.skip("this interpreter's float() does not fall back on __index__")
    ints = routine == "toIntArray"
    expected = one_by_one(call, routine, build(at, effect, changer, ints))
    assert read(call, routine, build(at, effect, changer, ints)) == expected


def mixed_items():
    """Exact numbers of every kind the quick reading takes or hands on, with
    items that need the full rule between them."""
    return [1.5, -0.5, 2.5, float("inf"), float("nan"), 4294967295.5, -2147483648.5, 0, -1, 2**30,
            2**31, 2**40, -(2**63), 2**64 + 5, 2**70, True, "0x1f", "3.25", 2**31 - 1, -(2**31),
            2.0**53 + 2, -(2.0**52) - 0.5]


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("container", [list, tuple])
def test_runs_of_every_kind_of_exact_number(call, routine, container):
    items = mixed_items() * 3
    got = read(call, routine, container(items))
    # repr makes nan equal to nan.
    assert repr(got) == repr(one_by_one(call, routine, items))


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("container", [list, tuple])
def test_a_failure_after_a_run_stops_the_reading(call, routine, container):
    items = [float(i) for i in range(30)] + [10**400] + [1.0] * 5
    assert read(call, routine, container(items)) == one_by_one(call, routine, items)


@pytest.mark.parametrize(
    "routine, fill",
    [("toDoubleArray", 1.5), ("toIntArray", 7), ("toStringArray", "s")],
)
@pytest.mark.parametrize("mutation", ["clear", "append", "replace next", "shrink by one"])
def test_a_list_subclass_changed_by_a_conversion_is_read_as_it_was(call, routine, fill, mutation):
    # An exact list is read in place, its changes seen (above);
    # any other sequence is read as list() collected it before the first
    # conversion ran, so that a change made meanwhile is not seen.
    def build():
        items = ListChild()

        class Mutator:
            def __float__(self):
                self.mutate()
                return 2.0

            def encode(self, encoding):
                self.mutate()
                return b"m"

            def mutate(self):
                if mutation == "clear":
                    items.clear()
                elif mutation == "append":
                    items.append(fill)
                elif mutation == "replace next":
                    items[2] = "0x10" if routine != "toDoubleArray" else "16"
                else:
                    items.pop()

        items.extend([fill, Mutator(), fill, fill])
        return items

    collected = build()
    same_reading(call, routine, build(), list(collected))
    rc, error, (values, count, _) = read(call, routine, build())
    assert (rc, error, count) == (1, None, 4)


# Exact lists and tuples beside their subclasses


@PROPERTY
@given(items=st.lists(reading_elements(), max_size=10), routine=st.sampled_from(ARRAY_ROUTINES))
def test_exact_lists_and_tuples_match_the_general_path(call, items, routine):
    general = [general_twin(item) for item in items]
    same_reading(call, routine, items, ListChild(general))
    same_reading(call, routine, tuple(items), TupleChild(general))


# Every other iterable, read as its list


class ByKey(collections.abc.Mapping):
    """A mapping whose keys are not positions: iteration gives its keys."""

    def __init__(self, data):
        self.data = dict(data)

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


class OnlyGetItem:
    """Items by index until IndexError, and nothing else."""

    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, index):
        return self.items[index]


def numbers_and_texts(routine):
    """Items that every routine of the kind converts."""
    if routine == "toStringArray":
        return ["1.5", "2", "0x10"]
    return [1.5, 2, "0x10"] if routine == "toIntArray" else [1.5, 2, "16"]


ITERABLES = {
    "list subclass": lambda items: ListChild(items),
    "tuple subclass": lambda items: TupleChild(items),
    "UserList": lambda items: collections.UserList(items),
    "deque": lambda items: collections.deque(items),
    "mapping by key": lambda items: ByKey((item, None) for item in items),
    "dict": lambda items: dict.fromkeys(items),
    "only __getitem__": lambda items: OnlyGetItem(items),
    "Series": lambda items: pd.Series(items, dtype=object),
    "Series, year index": lambda items: pd.Series(items, index=range(2019, 2019 + len(items)), dtype=object),
    "Series, text index": lambda items: pd.Series(items, index=[f"k{i}" for i in range(len(items))],
                                                  dtype=object),
}


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize("kind", [pytest.param(kind, marks=[needs_pandas] if "Series" in kind else [])
                                  for kind in sorted(ITERABLES)])
def test_an_iterable_is_read_as_its_list(call, routine, kind):
    items = numbers_and_texts(routine)
    got = read(call, routine, ITERABLES[kind](items))
    assert got == read(call, routine, list(ITERABLES[kind](items)))
    assert got[0] == 1 and got[2][1] == 3


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("values", [range(5), range(10, -10, -3), range(2**40, 2**40 + 3)])
def test_a_range_is_read_as_its_list(call, routine, values):
    assert read(call, routine, values) == read(call, routine, list(values))


SERIES_VALUES = [
    [1.5, 2.5, 4.0],
    [1.5, math.nan, -0.0, math.inf],
    [2**53 + 1, -(2**63), 2**31, 7],
    [True, False, True],
]
SERIES_INDEXES = {
    "default index": lambda n: None,
    "year index": lambda n: range(2019, 2019 + n),
    "reversed index": lambda n: range(n, 0, -1),
    "text index": lambda n: [f"row {i}" for i in range(n)],
}


@needs_pandas
@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("index", sorted(SERIES_INDEXES))
@pytest.mark.parametrize("values", SERIES_VALUES, ids=["floats", "nan and inf", "large ints", "flags"])
def test_a_pandas_series_is_read_as_its_list(call, routine, index, values):
    series = pd.Series(values, index=SERIES_INDEXES[index](len(values)))
    same_reading(call, routine, series, list(series))


@needs_pandas
def test_a_pandas_series_by_year_gives_its_values(call):
    # Its items are not addressed by position: series[0] is a KeyError.
    series = pd.Series([1.5, 2.5, 4.0], index=[2019, 2020, 2021])
    assert read(call, "toDoubleArray", series) == (1, None, ([1.5, 2.5, 4.0], 3, False))


@needs_pandas
@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize(
    "make",
    [
        lambda: pd.Series([1.5, None, 3.0], dtype="Float64"),  # pd.NA where nan is not
        lambda: pd.Series([1, None, 3], dtype="Int64"),
        lambda: pd.Series(pd.Categorical([1.5, None, 2.5])),
        lambda: pd.Series(["a", "bc"], index=[5, 6]),
        lambda: pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02"])),
        lambda: pd.Series(numpy.array([1.5, 2.5, 3.5])[::2]),
        lambda: pd.Series([1.5, 2.5], dtype="float32"),
        lambda: pd.Series([2**64 - 1, 2**63], dtype="uint64"),
    ],
    ids=["Float64 with NA", "Int64 with NA", "categorical", "texts", "datetimes", "strided", "float32",
         "uint64"],
)
def test_other_pandas_series_are_read_as_their_list(call, routine, make):
    series = make()
    same_reading(call, routine, series, list(series))


@needs_pandas
def test_a_series_subclass_is_read_as_it_iterates(call):
    class SeriesChild(pd.Series):
        """Iterates its values doubled: a subclass is read as it iterates."""

        @property
        def _constructor(self):
            return SeriesChild

        def __iter__(self):
            return (2 * value for value in super().__iter__())

    child = SeriesChild([1.5, 2.5])
    assert read(call, "toDoubleArray", child) == (1, None, ([3.0, 5.0], 2, False))
