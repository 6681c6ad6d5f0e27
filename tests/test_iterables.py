"""Every argument that is not an exact list, tuple, text or bytes value, nor
a trusted numeric array, is read as list(x) holds it: the items its
iteration gives. Each is compared with the reading of list(x) itself, which
takes the exact-list path."""

import collections
import collections.abc
import math

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")
pd = pytest.importorskip("pandas", reason="pandas has wheels for release builds only, none for a debug one")

from routine_cases import read

ROUTINES = ["toDoubleArray", "toIntArray", "toStringArray"]


class ListChild(list):
    pass


class TupleChild(tuple):
    pass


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


@pytest.mark.parametrize("routine", ROUTINES)
@pytest.mark.parametrize("kind", sorted(ITERABLES))
def test_an_iterable_is_read_as_its_list(call, routine, kind):
    items = numbers_and_texts(routine)
    got = read(call, routine, ITERABLES[kind](items))
    assert got == read(call, routine, list(ITERABLES[kind](items)))
    assert got[0] == 1 and got[2][1] == 3


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("values", [range(5), range(10, -10, -3), range(2**40, 2**40 + 3)])
def test_a_range_is_read_as_its_list(call, routine, values):
    assert read(call, routine, values) == read(call, routine, list(values))


def same(call, routine, value):
    # repr makes nan equal to nan and tells -0.0 from 0.0.
    assert repr(read(call, routine, value)) == repr(read(call, routine, list(value)))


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


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("index", sorted(SERIES_INDEXES))
@pytest.mark.parametrize("values", SERIES_VALUES, ids=["floats", "nan and inf", "large ints", "flags"])
def test_a_pandas_series_is_read_as_its_list(call, routine, index, values):
    same(call, routine, pd.Series(values, index=SERIES_INDEXES[index](len(values))))


def test_a_pandas_series_by_year_gives_its_values(call):
    # Its items are not addressed by position: series[0] is a KeyError.
    series = pd.Series([1.5, 2.5, 4.0], index=[2019, 2020, 2021])
    assert read(call, "toDoubleArray", series) == (1, None, ([1.5, 2.5, 4.0], 3, False))


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray", "toStringArray"])
@pytest.mark.parametrize(
    "make",
    [
        lambda: pd.Series([1.5, None, 3.0], dtype="Float64"),  # pd.NA where nan is not
        lambda: pd.Series([1, None, 3], dtype="Int64"),
        lambda: pd.Series(pd.Categorical([1.5, None, 2.5])),
        lambda: pd.Series(["a", "bc"], index=[5, 6]),
        lambda: pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02"])),
        lambda: pd.Series(np.array([1.5, 2.5, 3.5])[::2]),
        lambda: pd.Series([1.5, 2.5], dtype="float32"),
        lambda: pd.Series([2**64 - 1, 2**63], dtype="uint64"),
    ],
    ids=["Float64 with NA", "Int64 with NA", "categorical", "texts", "datetimes", "strided", "float32",
         "uint64"],
)
def test_other_pandas_series_are_read_as_their_list(call, routine, make):
    same(call, routine, make())


class SeriesChild(pd.Series):
    """Iterates its values doubled: a subclass is read as it iterates."""

    @property
    def _constructor(self):
        return SeriesChild

    def __iter__(self):
        return (2 * value for value in super().__iter__())


def test_a_series_subclass_is_read_as_it_iterates(call):
    child = SeriesChild([1.5, 2.5])
    assert read(call, "toDoubleArray", child) == (1, None, ([3.0, 5.0], 2, False))
