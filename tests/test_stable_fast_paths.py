"""The stable-ABI module reads arrays and texts as the pinned one does, on
every interpreter: through the buffer protocol where the interpreter's
stable ABI has it (3.11 on), below that through numpy's array interface
capsule and array.array's buffer_info(), and only otherwise through a copy
of the bytes. Texts are read in place where they are ASCII, and no text is
left holding a UTF-8 copy. Only exact numpy arrays and array.array objects
are trusted: look-alikes and subclasses take the general path."""

import array
import ctypes
import sys
import tracemalloc

import pytest

# numpy (and pandas) have wheels for release builds only.
np = pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")

from routine_cases import BytesChild
from routine_cases import read

STABLE, PINNED = "pyplotvane3x", "pyplotvane32"


@pytest.fixture(params=[f"{STABLE}-beside-{PINNED}"])
def both(request, installed_modules):
    """The stable-ABI module's callMethod and the pinned one's."""
    return installed_modules[STABLE].callMethod, installed_modules[PINNED].callMethod


def same_in_both(both, routine, value):
    """What both modules deliver for value, which must be the same."""
    stable, pinned = both
    # repr makes nan equal to nan and tells -0.0 from 0.0.
    delivered = repr(read(stable, routine, value))
    assert delivered == repr(read(pinned, routine, value))
    return delivered


class NdarrayChild(np.ndarray):
    pass


class ArrayChild(array.array):
    pass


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
@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("make", [make for _, make in NUMPY_ARRAYS], ids=[name for name, _ in NUMPY_ARRAYS])
def test_numpy_arrays_read_alike_in_both_builds_and_as_the_general_path(both, routine, make):
    data = make()
    delivered = same_in_both(both, routine, data)
    if data.ndim == 1:
        assert delivered == repr(read(both[0], routine, data.view(NdarrayChild)))


# array('u') is deprecated (it warns from 3.13 on) and removed in 3.16:
# its rows run wherever the interpreter still has it.
WIDE_CHAR_CODE = pytest.param(
    "u", id="u", marks=[pytest.mark.filterwarnings("ignore:The 'u' type code is deprecated:DeprecationWarning"),
                        pytest.mark.skipif("u" not in array.typecodes,
                                           reason="array('u') is gone from this interpreter (deprecated in 3.13)")])
TYPECODES = [*"bBhHiIlLqQfd", WIDE_CHAR_CODE]


def array_values(code):
    if code == "u":
        return "1234"
    if code in "fd":
        return [0.5, -1.25, 3e38 if code == "d" else 2.0, -0.0]
    info = np.iinfo(np.dtype(code))
    return [int(info.min), 0, 1, int(info.max)]


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("code", TYPECODES)
@pytest.mark.parametrize("length", ["empty", "values"])
def test_array_module_arrays_read_alike_in_both_builds_and_as_the_general_path(both, routine, code, length):
    values = array_values(code) if length == "values" else ([] if code != "u" else "")
    exact = array.array(code, values)
    delivered = same_in_both(both, routine, exact)
    assert delivered == repr(read(both[0], routine, ArrayChild(code, values)))
    same_in_both(both, routine, memoryview(exact))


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


# Every flag an honest array of native items in order would carry.
HONEST_FLAGS = 0x0001 | 0x0100 | 0x0200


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


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("kind", ["numpy's own", "bad name", "bad version", "lying flags"])
def test_a_look_alike_array_interface_is_not_trusted(both, routine, kind):
    delivered = same_in_both(both, routine, FakeStruct(kind))
    assert delivered == repr(read(both[0], routine, [1.0, 2.0, 3.0]))


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
def test_an_ndarray_subclass_with_a_lying_capsule_is_read_by_its_items(both, routine):
    data = np.array([1.0, 2.0, 3.0]).view(LyingChild)
    assert same_in_both(both, routine, data) == repr(read(both[0], routine, [1.0, 2.0, 3.0]))


def test_an_object_with_only_an_array_interface_is_refused_as_before(both):
    same_in_both(both, "toDoubleArray", OnlyStruct())
    assert read(both[0], "toDoubleArray", OnlyStruct())[:2] == (0, TypeError)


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


@pytest.mark.parametrize("routine", ["toDoubleArray", "toIntArray"])
@pytest.mark.parametrize("name, module, make", in_place_rows(), ids=[f"{m}-{n}" for n, m, _ in in_place_rows()])
def test_arrays_are_read_where_they_lie(installed_modules, routine, name, module, make):
    values = make()
    total, peak = peak_of_sum(installed_modules[module].callMethod, routine, values)
    assert total == float(sum(values))
    assert peak < COUNT  # far less than a copy of the numbers' bytes, 4 or 8 per item


def text_in_place_expected(module):
    """Whether the build reads an ASCII text in place: the pinned one always,
    the stable-ABI one where the interpreter's stable ABI has
    PyUnicode_AsUTF8AndSize and str's method table can be read (3.10 on)."""
    return module == PINNED or sys.version_info >= (3, 10)


def test_a_long_ascii_text_is_read_where_it_lies(mod):
    if not text_in_place_expected(mod.__name__):
        pytest.skip("this interpreter's stable ABI has no in-place reading of texts")
    text = "".join(["ascii "] * (COUNT // 6))
    # The text is read, then the integer fails: nothing is delivered, so
    # that no object is made from the text's bytes.
    argument = [text, 1]
    tracemalloc.start()
    try:
        rc, error, _ = read(mod.callMethod, "toStringArray", argument)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (rc, error) == (0, AttributeError)
    assert peak < len(text) / 2  # far less than a copy of its bytes


TEXTS = [
    ("empty", ""),
    ("short ASCII", "label 1"),
    ("Latin-1", "h\u00e9llo"),
    ("BMP", "snow \u2603 man"),
    ("astral", "smile \U0001F600!"),
    ("NUL inside", "ab\x00cd"),
    ("NUL first", "\x00ab"),
    ("non-ASCII after NUL", "ab\x00\u00e9"),
    ("lone surrogate", "ab\ud800"),
    ("surrogate after NUL", "ab\x00\udfff"),
    ("long ASCII", "abcdefghij" * 3000),
    ("long non-ASCII", "h\u00e9llo \u2603 \U0001F600 " * 2000),
]


@pytest.mark.parametrize("routine, wrap", [("toString", lambda t: t), ("toStringArray", lambda t: [t, t])])
@pytest.mark.parametrize("text", [t for _, t in TEXTS], ids=[n for n, _ in TEXTS])
def test_texts_read_alike_in_both_builds(both, routine, wrap, text):
    delivered = same_in_both(both, routine, wrap(text))
    try:
        expected = text.encode("utf_8").split(b"\x00")[0]
    except UnicodeEncodeError:
        assert "UnicodeEncodeError" in delivered
    else:
        assert repr(expected) in delivered


@pytest.mark.parametrize("routine, wrap", [("toString", lambda t: t), ("toStringArray", lambda t: [t])])
@pytest.mark.parametrize("text", [t for n, t in TEXTS if len(t) > 1], ids=[n for n, t in TEXTS if len(t) > 1])
def test_no_text_keeps_a_utf8_copy(mod, routine, wrap, text):
    text = "".join(list(text))  # a fresh text, with no UTF-8 form made yet
    before = sys.getsizeof(text)
    mod.callMethod("read", routine, wrap(text))
    assert sys.getsizeof(text) == before


class NulBytesText(str):
    def encode(self, encoding):
        return BytesChild(b"en\x00coded")


@pytest.mark.parametrize(
    "value, expected",
    [
        (b"ab\x00cd", b"ab"),
        (b"\x00cd", b""),
        (b"\xff\xfe\x00", b"\xff\xfe"),
        (BytesChild(b"child\x00tail"), b"child"),
        (NulBytesText("x"), b"en"),
        (b"x" * 100_000, b"x" * 100_000),
    ],
    ids=["NUL inside", "NUL first", "not UTF-8", "bytes subclass", "encode with NUL", "long"],
)
def test_to_string_ends_at_the_first_nul(both, value, expected):
    assert same_in_both(both, "toString", value) == repr((1, None, (expected, expected == b"")))
