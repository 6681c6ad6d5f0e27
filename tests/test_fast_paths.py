"""The fast paths give exactly what the general paths give. Subclasses of
list, tuple, float, int, str, array.array and numpy.ndarray take the general
paths, so each input is compared with its subclassed twin."""

import array
import ctypes
import sys

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")
from hypothesis import HealthCheck, given, settings, strategies as st
from hypothesis.extra import numpy as nps

from routine_cases import SCALAR_OF, FloatLike
from routine_cases import read

ROUTINES = ["toDoubleArray", "toIntArray", "toStringArray"]


class SlowList(list):
    pass


class SlowTuple(tuple):
    pass


class SlowFloat(float):
    pass


class SlowInt(int):
    pass


class SlowStr(str):
    pass


class SlowArray(array.array):
    pass


class SlowNdarray(np.ndarray):
    pass


def slow(item):
    """The same value in a type that takes the general conversion."""
    for exact, twin in ((bool, None), (float, SlowFloat), (int, SlowInt), (str, SlowStr)):
        if type(item) is exact:
            return twin(item) if twin else item
    return item


def same(call, routine, fast_input, general_input):
    # repr makes nan equal to nan and tells -0.0 from 0.0.
    assert repr(read(call, routine, fast_input)) == repr(read(call, routine, general_input))


elements = st.one_of(
    st.floats(),
    st.floats(min_value=2147483640.0, max_value=4294967300.0),
    st.integers(),
    st.integers(min_value=-(2**64), max_value=2**64),
    st.integers(min_value=2**31 - 3, max_value=2**32 + 3),
    st.text(max_size=4),
    st.sampled_from(["0x1f", " 0XfFfFfFfF", "12", "\x00", "\ud800", ""]),
    st.binary(max_size=4),
    st.none(),
    st.booleans(),
    st.floats().map(FloatLike),
)

# The module fixtures hold no per-example state.
PROPERTY = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


@PROPERTY
@given(items=st.lists(elements, max_size=10), routine=st.sampled_from(ROUTINES))
def test_exact_lists_and_tuples_match_the_general_path(call, items, routine):
    general = [slow(item) for item in items]
    same(call, routine, items, SlowList(general))
    same(call, routine, tuple(items), SlowTuple(general))


@PROPERTY
@given(item=elements, routine=st.sampled_from(ROUTINES))
def test_exact_scalars_match_the_general_path(call, item, routine):
    same(call, SCALAR_OF[routine], item, slow(item))


NUMPY_TYPES = ["f8", "f4", "f2", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "?", ">f8", ">i4", "<f8"]


@PROPERTY
@given(
    data=st.sampled_from(NUMPY_TYPES).flatmap(
        lambda dtype: nps.arrays(dtype, st.integers(0, 12), elements=None if dtype != "f2" else st.floats(-1e4, 1e4, width=16))
    ),
    routine=st.sampled_from(["toDoubleArray", "toIntArray"]),
)
def test_numpy_arrays_match_the_general_path(call, data, routine):
    same(call, routine, data, data.view(SlowNdarray))


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize(
    "make",
    [
        lambda: np.arange(12.0)[::3],  # not contiguous
        lambda: np.arange(12.0).reshape(3, 4),  # two dimensions
        lambda: np.array(3.5),  # no dimensions
        lambda: np.array([1.5, "x"], dtype=object),
        lambda: np.array([], dtype="f8"),
        lambda: np.array([2**40, -(2**40), 2**63 - 1], dtype="i8"),
        lambda: np.array([2**64 - 1, 2**32], dtype="u8"),
        lambda: np.array([np.nan, np.inf, -0.0, 2147483647.25, 4294967295.5], dtype="f8"),
    ],
)
def test_numpy_layouts_match_the_general_path(call, routine, make):
    data = make()
    same(call, routine, data, data.view(SlowNdarray))


TYPECODES = "bBhHiIlLqQfd"


@PROPERTY
@given(
    data=st.sampled_from(TYPECODES).flatmap(
        lambda code: nps.arrays(np.dtype(code), st.integers(0, 12)).map(lambda a: (code, a.tolist()))
    ),
    routine=st.sampled_from(["toDoubleArray", "toIntArray"]),
)
def test_array_module_arrays_and_memoryviews_match_the_general_path(call, data, routine):
    code, values = data
    exact = array.array(code, values)
    same(call, routine, exact, SlowArray(code, values))
    same(call, routine, memoryview(exact), SlowArray(code, values))
    same(call, routine, memoryview(exact)[::2], SlowArray(code, values[::2]))


# ctypes arrays export formats that spell their byte order out ("<d", ">i"),
# and a memoryview over one is a trusted array.
BYTE_ORDER_ELEMENTS = [ctypes.c_double, ctypes.c_float, ctypes.c_int16, ctypes.c_int32, ctypes.c_uint64]


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("element", BYTE_ORDER_ELEMENTS, ids=lambda element: element.__name__)
@pytest.mark.parametrize("order", ["little", "big"])
def test_a_byte_order_spelled_out_is_read_as_it_says(call, routine, element, order):
    typed = element.__ctype_le__ if order == "little" else element.__ctype_be__
    data = (typed * 5)(0, 1, 2, 70, 127)
    through_view = read(call, routine, memoryview(data))
    if order == sys.byteorder:
        assert through_view == read(call, routine, list(data))
    else:
        # Never read as native: the general path's memoryview cannot unpack it.
        assert through_view[:2] == (0, NotImplementedError)


@pytest.mark.parametrize(
    "routine, fill",
    [("toDoubleArray", 1.5), ("toIntArray", 7), ("toStringArray", "s")],
)
@pytest.mark.parametrize("mutation", ["clear", "append", "replace next", "shrink by one"])
def test_a_list_subclass_changed_by_a_conversion_is_read_as_it_was(call, routine, fill, mutation):
    # An exact list is read in place, its changes seen (tests/test_hostile.py);
    # any other sequence is read as list() collected it before the first
    # conversion ran, so that a change made meanwhile is not seen.
    def build():
        items = SlowList()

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
    same(call, routine, build(), list(collected))
    rc, error, (values, count, _) = read(call, routine, build())
    assert (rc, error, count) == (1, None, 4)
