"""Exact lists and tuples are read in runs of exact numbers; an item whose
conversion runs Python code may change the list, and every item after it is
read from what the list holds then. Each array is compared with a reading of
the same positions one at a time by the scalar routine, with the count taken
first and IndexError past the list's end at that moment. Wide numpy integers
narrow to int32 as each item would."""

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")

from routine_cases import float_takes_index
from routine_cases import read

SCALAR_OF = {"toDoubleArray": "toDouble", "toIntArray": "toInt"}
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


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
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


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("container", [list, tuple])
def test_runs_of_every_kind_of_exact_number(call, routine, container):
    items = mixed_items() * 3
    got = read(call, routine, container(items))
    # repr makes nan equal to nan.
    assert repr(got) == repr(one_by_one(call, routine, items))


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("container", [list, tuple])
def test_a_failure_after_a_run_stops_the_reading(call, routine, container):
    items = [float(i) for i in range(30)] + [10**400] + [1.0] * 5
    assert read(call, routine, container(items)) == one_by_one(call, routine, items)


def int64_values():
    """Signed values around every boundary of the narrowing: 2^31, 2^32,
    2^52, 2^53 and the ends of int64."""
    values = []
    for centre in (0, 2**31, 2**32, 2**52, 2**53, 2**62):
        for offset in range(-3, 4):
            values += [centre + offset, -(centre + offset)]
    values += [2**63 - 1, -(2**63), -(2**63) + 1]
    return [v for v in values if -(2**63) <= v < 2**63]


def uint64_values():
    """Unsigned values around 2^32, 2^52, 2^53, 2^63 and 2^64 - 1."""
    values = []
    for centre in (2**32, 2**52, 2**53, 2**63, 2**64 - 4):
        values += [centre + offset for offset in range(-3, 4)]
    return [v for v in values if 0 <= v < 2**64] + [0, 1]


@pytest.mark.parametrize("dtype, values", [("i8", int64_values()), ("u8", uint64_values())])
@pytest.mark.parametrize("length", [1, 3, 17, 2**17 + 3])
def test_wide_numpy_integers_narrow_as_their_items_do(call, dtype, values, length):
    # Lengths that leave a tail after any vector width, and one large array.
    data = np.resize(np.array(values, dtype=dtype), length)
    rc, error, (narrowed, count, _) = read(call, "toIntArray", data)
    assert (rc, error, count) == (1, None, length)
    assert narrowed == read(call, "toIntArray", data.tolist())[2][0]
    head = data[: len(values)]
    assert narrowed[: len(head)] == [read(call, "toInt", item)[2] for item in head]
