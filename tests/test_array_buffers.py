"""toDoubleArray and toIntArray on numeric arrays, which every build reads
where they lie: exact numpy arrays and array.array objects, memoryviews and
ctypes arrays. The stable-ABI module reads them as the pinned one does, on
every interpreter: through the buffer protocol where the interpreter's
stable ABI has it (3.11 on), below that through numpy's array interface
capsule and array.array's buffer_info(), and only otherwise through a copy
of the bytes. Each is compared with its subclassed twin, which takes the
general path. Only exact numpy arrays and array.array objects are trusted:
look-alikes, subclasses and impostor classes named like them in sys.modules
are read by their items."""

import array
import ctypes
import sys
import tracemalloc

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")
from hypothesis import given, strategies as st
from hypothesis.extra import numpy as nps

from build_support import MODULE_NAMES, lay_out, run_python
from property_settings import property_settings
from routine_cases import (ARRAY_TYPECODES, HONEST_FLAGS, NUMBER_ARRAY_ROUTINES, NUMPY_DTYPES, PINNED, STABLE,
                           ArrayChild, NdarrayChild, read, same_in_both, same_reading)

PROPERTY = property_settings(300)


# numpy arrays


def unaligned(dtype, values):
    """A numpy array of values whose items start one byte past alignment."""
    raw = bytearray(len(values) * np.dtype(dtype).itemsize + 1)
    data = np.frombuffer(raw, dtype=dtype, offset=1)
    data[:] = values
    return data


def read_only(data):
    data.setflags(write=False)
    return data


NUMPY_ARRAYS = [
    ("float64", lambda: np.arange(40.0) * 0.5 - 3.25),
    ("int32", lambda: np.arange(-20, 20, dtype="i4") * 99_991),
    ("int64", lambda: np.array([0, -1, 2**31, 2**32 + 5, -(2**40), 2**63 - 1], dtype="i8")),
    ("uint64", lambda: np.array([0, 2**64 - 1, 2**32], dtype="u8")),
    ("float32", lambda: np.linspace(-2, 2, 9, dtype="f4")),
    ("int8", lambda: np.arange(-128, 128, 17, dtype="i1")),
    ("uint16", lambda: np.arange(0, 65535, 4099, dtype="u2")),
    ("bool", lambda: np.array([True, False, True])),
    ("special floats", lambda: np.array([np.nan, np.inf, -np.inf, -0.0, 2147483647.25, 4294967295.5])),
    ("empty", lambda: np.array([], dtype="f8")),
    ("empty int32", lambda: np.array([], dtype="i4")),
    ("one item", lambda: np.array([2.5])),
    ("strided", lambda: np.arange(30.0)[::3]),
    ("reversed", lambda: np.arange(10, dtype="i8")[::-1]),
    ("byte-swapped float64", lambda: np.arange(8.0).astype(">f8")),
    ("byte-swapped int32", lambda: np.arange(-4, 4).astype(">i4")),
    ("read-only", lambda: read_only(np.arange(12.0))),
    ("read-only from bytes", lambda: np.frombuffer(np.arange(6.0).tobytes(), dtype="f8")),
    ("unaligned", lambda: unaligned("f8", [1.5, -2.5, 3.5])),
    ("two dimensions", lambda: np.arange(6.0).reshape(2, 3)),
    ("Fortran order", lambda: np.asfortranarray(np.arange(6.0).reshape(2, 3))),
    ("no dimensions", lambda: np.array(3.5)),
    ("complex", lambda: np.array([1 + 0j, 2 + 0j])),
    ("float16", lambda: np.array([1.5, -2.0], dtype="f2")),
    ("objects", lambda: np.array([1.5, "2"], dtype=object)),
    ("texts", lambda: np.array(["1", "2.5"])),
]


@pytest.mark.filterwarnings("ignore:Casting complex values")
@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("make", [make for _, make in NUMPY_ARRAYS], ids=[name for name, _ in NUMPY_ARRAYS])
def test_numpy_arrays_read_alike_in_both_builds_and_as_the_general_path(both, routine, make):
    data = make()
    delivered = same_in_both(both, routine, data)
    if data.ndim == 1:
        assert delivered == repr(read(both[0], routine, data.view(NdarrayChild)))


@PROPERTY
@given(
    data=st.sampled_from(NUMPY_DTYPES).flatmap(
        lambda dtype: nps.arrays(dtype, st.integers(0, 12), elements=None if dtype != "f2" else st.floats(-1e4, 1e4, width=16))
    ),
    routine=st.sampled_from(NUMBER_ARRAY_ROUTINES),
)
def test_numpy_arrays_match_the_general_path(call, data, routine):
    same_reading(call, routine, data, data.view(NdarrayChild))


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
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
    same_reading(call, routine, data, data.view(NdarrayChild))


@pytest.mark.architecture
@pytest.mark.parametrize(
    "value",
    [
        [2**64 - 1, 2**53 + 1, 2**100 + 5, -(2**63)],
        (2**64 - 1, 2**53 + 1, 2**100 + 5, -(2**63)),
        np.array([2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)], dtype="i8"),
        np.array([2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)], dtype="i8").view(NdarrayChild),
        np.array([2**64 - 1, 2**53 + 1, 2**40 + 5, 2**63], dtype="u8"),
        array.array("q", [2**63 - 1, 2**53 + 1, 2**40 + 5, -(2**63)]),
        array.array("Q", [2**64 - 1, 2**53 + 1, 2**40 + 5, 2**63]),
    ],
    ids=["list", "tuple", "int64", "int64 subclass", "uint64", "array q", "array Q"],
)
def test_to_int_array_wraps_exact_integers_modulo_2_to_the_32(call, value):
    expected = [((int(v) + 2**31) % 2**32) - 2**31 for v in value]
    assert read(call, "toIntArray", value) == (1, None, (expected, 4, False))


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


# array.array objects, memoryviews and ctypes arrays


# array('u') is deprecated (it warns from 3.13 on) and removed in 3.16:
# its rows run wherever the interpreter still has it.
WIDE_CHAR_CODE = pytest.param(
    "u", id="u", marks=[pytest.mark.filterwarnings("ignore:The 'u' type code is deprecated:DeprecationWarning"),
                        pytest.mark.skipif("u" not in array.typecodes,
                                           reason="array('u') is gone from this interpreter (deprecated in 3.13)")])
TYPECODES = [*ARRAY_TYPECODES, WIDE_CHAR_CODE]


def array_values(code):
    if code == "u":
        return "1234"
    if code in "fd":
        return [0.5, -1.25, 3e38 if code == "d" else 2.0, -0.0]
    info = np.iinfo(np.dtype(code))
    return [int(info.min), 0, 1, int(info.max)]


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("code", TYPECODES)
@pytest.mark.parametrize("length", ["empty", "values"])
def test_array_module_arrays_read_alike_in_both_builds_and_as_the_general_path(both, routine, code, length):
    values = array_values(code) if length == "values" else ([] if code != "u" else "")
    exact = array.array(code, values)
    delivered = same_in_both(both, routine, exact)
    assert delivered == repr(read(both[0], routine, ArrayChild(code, values)))
    same_in_both(both, routine, memoryview(exact))


@PROPERTY
@given(
    data=st.sampled_from(ARRAY_TYPECODES).flatmap(
        lambda code: nps.arrays(np.dtype(code), st.integers(0, 12)).map(lambda a: (code, a.tolist()))
    ),
    routine=st.sampled_from(NUMBER_ARRAY_ROUTINES),
)
def test_array_module_arrays_and_memoryviews_match_the_general_path(call, data, routine):
    code, values = data
    exact = array.array(code, values)
    same_reading(call, routine, exact, ArrayChild(code, values))
    same_reading(call, routine, memoryview(exact), ArrayChild(code, values))
    same_reading(call, routine, memoryview(exact)[::2], ArrayChild(code, values[::2]))


# ctypes arrays export formats that spell their byte order out ("<d", ">i"),
# and a memoryview over one is a trusted array.
BYTE_ORDER_ELEMENTS = [ctypes.c_double, ctypes.c_float, ctypes.c_int16, ctypes.c_int32, ctypes.c_uint64]


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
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


# Look-alikes and impostors


def capsule(pointer, name):
    """A capsule holding pointer under name (bytes or None)."""
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new(pointer, name, None)


class Interface(ctypes.Structure):
    """numpy's array interface, as its __array_struct__ capsule points to it."""

    _fields_ = [("two", ctypes.c_int), ("nd", ctypes.c_int), ("typekind", ctypes.c_char),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_int),
                ("shape", ctypes.POINTER(ctypes.c_ssize_t)), ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
                ("data", ctypes.c_void_p), ("descr", ctypes.c_void_p)]


class FakeStruct:
    """Three items by the sequence protocol, and an array interface capsule
    that describes other numbers: a capsule of the kind given, kept alive
    with what it points to."""

    def __init__(self, kind):
        self.numbers = np.array([9.0, 8.0, 7.0, 6.0])
        self.shape = (ctypes.c_ssize_t * 1)(4)
        self.strides = (ctypes.c_ssize_t * 1)(8)
        self.interface = Interface(2, 1, b"f", 8, HONEST_FLAGS, self.shape, self.strides,
                                   self.numbers.ctypes.data, None)
        if kind == "bad version":
            self.interface.two = 3
        elif kind == "lying flags":
            self.shape[0] = 1 << 40  # claims far more items than there are
        name = b"not numpy" if kind == "bad name" else None
        self.kind = kind
        self.capsule = self.numbers.__array_struct__ if kind == "numpy's own" else capsule(
            ctypes.addressof(self.interface), name)

    @property
    def __array_struct__(self):
        return self.capsule

    def __len__(self):
        return 3

    def __getitem__(self, index):
        return [1.0, 2.0, 3.0][index]


class LyingChild(np.ndarray):
    """An ndarray subclass whose capsule describes other numbers."""

    @property
    def __array_struct__(self):
        return FakeStruct("numpy's own").capsule


class OnlyStruct:
    """An array interface capsule and nothing else."""

    def __init__(self):
        self.numbers = np.array([9.0, 8.0])

    @property
    def __array_struct__(self):
        return self.numbers.__array_struct__


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("kind", ["numpy's own", "bad name", "bad version", "lying flags"])
def test_a_look_alike_array_interface_is_not_trusted(both, routine, kind):
    delivered = same_in_both(both, routine, FakeStruct(kind))
    assert delivered == repr(read(both[0], routine, [1.0, 2.0, 3.0]))


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
def test_an_ndarray_subclass_with_a_lying_capsule_is_read_by_its_items(both, routine):
    data = np.array([1.0, 2.0, 3.0]).view(LyingChild)
    assert same_in_both(both, routine, data) == repr(read(both[0], routine, [1.0, 2.0, 3.0]))


def test_an_object_with_only_an_array_interface_is_refused_as_before(both):
    same_in_both(both, "toDoubleArray", OnlyStruct())
    assert read(both[0], "toDoubleArray", OnlyStruct())[:2] == (0, TypeError)


IMPOSTORS = """
import sys, types

class Impostor(bytearray):
    typecode = "d"
    def buffer_info(self):
        return (16, 4)
    @property
    def __array_struct__(self):
        return self
    def __iter__(self):
        return iter([1.0, 2.0, 3.0, 4.0])

def install(module, name, kind):
    fake = types.ModuleType(module)
    setattr(fake, name, type(name, (kind,), {{}}))
    sys.modules[module] = fake
    return getattr(fake, name)

ndarray = install("numpy", "ndarray", Impostor)
array = install("array", "array", Impostor)

class Series:
    values = _values = ndarray(b"\\x07\\x07")
    def __len__(self):
        return 2
    def __iter__(self):
        return iter([5.0, 6.0])

install("pandas", "Series", Series)

import {module} as m
subject = {subject}
for routine in ("toDoubleArray", "toIntArray"):
    print(m.callMethod("sum", routine, subject), float(sum(list(subject))))
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
@pytest.mark.parametrize("subject", ['array(b"\\x01\\x02")', 'ndarray(b"\\x01\\x02")',
                                     'sys.modules["pandas"].Series()'])
def test_an_impostor_is_read_as_its_items(artifacts, tmp_path, module, subject):
    folder = lay_out(artifacts, tmp_path, modules=[module])
    done = run_python(IMPOSTORS.format(module=module, subject=subject), cwd=folder)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        summed, listed = line.split()
        assert summed == listed


# The genuine array type, once read, stays the trusted one after sys.modules
# names another; and a genuine type that was never imported is trusted once
# it is.
GENUINE_HELD = """
import sys, types, tracemalloc
import {module} as m

def peak_of_sum(values):
    tracemalloc.start()
    total = m.callMethod("sum", "toDoubleArray", values)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return total, peak

sys.modules["array"] = types.ModuleType("array")
import importlib
sys.modules.pop("array")
genuine = importlib.import_module("array")
values = genuine.array("d", [0.5] * 100000)
first = peak_of_sum(values)
fake = types.ModuleType("array")
fake.array = type("array", (list,), {{}})
sys.modules["array"] = fake
later = peak_of_sum(values)
# The raw path holds at most the numbers' bytes; the general path a list of
# pointers and a float object each.
bound = 16 * len(values)
print(first[0], later[0], first[1] < bound, later[1] < bound)
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_the_genuine_type_stays_trusted_whatever_sys_modules_names(artifacts, tmp_path, module):
    folder = lay_out(artifacts, tmp_path, modules=[module])
    done = run_python(GENUINE_HELD.format(module=module), cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["50000.0", "50000.0", "True", "True"]


# Read where they lie


COUNT = 1 << 16


def peak_of_sum(call, routine, values):
    """The sum that the engine makes of values, and the most memory that the
    interpreter's allocators held on the way (the module's own blocks are
    not theirs)."""
    tracemalloc.start()
    try:
        total = call("sum", routine, values)
        return total, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def in_place_rows():
    """Inputs that every build reads where they lie; memoryviews only where
    the build has the buffer protocol (the stable ABI's from 3.11)."""
    rows = [("numpy float64", STABLE, lambda: np.arange(COUNT, dtype="f8")),
            ("numpy int32", STABLE, lambda: np.arange(COUNT, dtype="i4")),
            ("numpy int64", STABLE, lambda: np.arange(COUNT, dtype="i8")),
            ("array d", STABLE, lambda: array.array("d", range(COUNT))),
            ("array q", STABLE, lambda: array.array("q", range(COUNT))),
            ("memoryview", PINNED, lambda: memoryview(array.array("d", range(COUNT))))]
    if sys.version_info >= (3, 11):
        rows.append(("memoryview", STABLE, rows[-1][2]))
    rows += [(name, PINNED, make) for name, module, make in rows if module == STABLE and name != "memoryview"]
    return rows


@pytest.mark.parametrize("routine", NUMBER_ARRAY_ROUTINES)
@pytest.mark.parametrize("name, module, make", in_place_rows(), ids=[f"{m}-{n}" for n, m, _ in in_place_rows()])
def test_arrays_are_read_where_they_lie(installed_modules, routine, name, module, make):
    values = make()
    total, peak = peak_of_sum(installed_modules[module].callMethod, routine, values)
    assert total == float(sum(values))
    assert peak < COUNT  # far less than a copy of the numbers' bytes, 4 or 8 per item
