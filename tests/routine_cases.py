"""What the routine tests, the leak checks and the fuzzer share: the reading
of an argument through the stand-in engine's probe, the routines by kind,
how the probe reports the shared empty string, which scalar routine each
array routine applies to its items, the numpy dtypes and array.array type
codes the array tests read, numpy's flags of an honest array, subclasses
that take the general paths, and objects with unusual conversions."""

import array
import sys

try:
    import numpy
except ImportError:  # numpy has wheels for release builds only, none for a debug one
    numpy = None

SCALAR_ROUTINES = ["toDouble", "toInt", "toBool", "toString"]
ARRAY_ROUTINES = ["toStringArray", "toDoubleArray", "toIntArray"]
NUMBER_ARRAY_ROUTINES = ["toDoubleArray", "toIntArray"]
ARGUMENT_ROUTINES = SCALAR_ROUTINES + ARRAY_ROUTINES
RESULT_ROUTINES = ["fromDouble", "fromInt", "fromBool", "fromString", "fromBytes", "fromDoubleArray"]

# The probe's (bytes, is the shared empty string) of every empty string.
SHARED_EMPTY = (b"", True)

# The scalar routine that each array routine applies to every item.
SCALAR_OF = {"toDoubleArray": "toDouble", "toIntArray": "toInt", "toStringArray": "toString"}

# numpy's dtypes of every kind of number the array routines read in place,
# in both byte orders.
NUMPY_DTYPES = ["f8", "f4", "f2", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "?", ">f8", ">i4", "<f8"]
# array.array's type codes of numbers.
ARRAY_TYPECODES = "bBhHiIlLqQfd"

# numpy's flags (NPY_ARRAY_*) that an array interface of native items in
# order carries.
C_CONTIGUOUS = 0x0001
ALIGNED = 0x0100
NOT_SWAPPED = 0x0200
HONEST_FLAGS = C_CONTIGUOUS | ALIGNED | NOT_SWAPPED


def read(call, routine, value):
    """(return code, type of the exception left pending or None, value) of
    the stand-in engine's probe of routine reading value."""
    rc, error, delivered = call("read", routine, value)
    return rc, type(error) if error is not None else None, delivered


STABLE, PINNED = "pyplotvane3x", "pyplotvane32"


def same_in_both(both, routine, value):
    """What both modules deliver for value, which must be the same; compared
    through repr, so that nan equals nan and -0.0 differs from 0.0."""
    stable, pinned = both
    delivered = repr(read(stable, routine, value))
    assert delivered == repr(read(pinned, routine, value))
    return delivered


def same_reading(call, routine, first, second):
    """Asserts that routine reads first as it reads second; compared through
    repr, so that nan equals nan and -0.0 differs from 0.0."""
    assert repr(read(call, routine, first)) == repr(read(call, routine, second))


def reading_elements():
    """hypothesis's strategy of items of every kind that the scalar routines
    read, fast and general (imported here when asked for, since the fuzzer
    imports this module under its coverage instrumentation)."""
    from hypothesis import strategies as st

    return st.one_of(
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


def float_takes_index():
    """Whether this interpreter's float() falls back on __index__."""
    try:
        float(type("IndexOnly", (), {"__index__": lambda self: 3})())
    except TypeError:
        return False
    return True


class FloatLike:
    """Not a number, but with a float conversion giving value."""

    def __init__(self, value=6.25):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatLike({self.value!r})"


class EncodesToText:
    def encode(self, encoding):
        return "not bytes"


class EncodesToByteArray:
    """No float value; an encode that gives "0x10" in a bytearray, not bytes."""

    def encode(self, encoding):
        return bytearray(b"0x10")


class FloatFailsButEncodes:
    """A float conversion that raises an ordinary error, and "0x10" text."""

    def __float__(self):
        raise RuntimeError("no float")

    def encode(self, encoding):
        return b"0x10"


# Subclasses of the types that have fast paths: each takes the general one.
class FloatChild(float):
    pass


class IntChild(int):
    pass


class StrChild(str):
    pass


class BytesChild(bytes):
    pass


class ListChild(list):
    pass


class TupleChild(tuple):
    pass


class ArrayChild(array.array):
    pass


NdarrayChild = type("NdarrayChild", (numpy.ndarray,), {}) if numpy is not None else None


def general_twin(item):
    """The same scalar value in a type that takes the general conversion."""
    for exact, twin in ((bool, None), (float, FloatChild), (int, IntChild), (str, StrChild)):
        if type(item) is exact:
            return twin(item) if twin else item
    return item


class FloatRaises:
    """A float conversion that raises error, else a fresh ArithmeticError."""

    def __init__(self, error=None):
        self.error = error

    def __float__(self):
        raise self.error if self.error is not None else ArithmeticError("no float")


def breaking_generator(items, error):
    """Gives items, then raises error."""
    yield from items
    raise error


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth")


class LyingLength(list):
    """Reports two more items than it holds."""

    def __len__(self):
        return super().__len__() + 2


class BadLength:
    """Two items, and a __len__ that raises."""

    def __getitem__(self, index):
        return [1, 2][index]

    def __len__(self):
        raise ValueError("no length")


class HugeLength:
    """One item, and a __len__ one more than a 32-bit count holds."""

    def __getitem__(self, index):
        return [1.0][index]

    def __len__(self):
        return 2**31


class ShrinkingSequence:
    """Loses its last item each time an item is read."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        item = self.items[index]
        self.items.pop()
        return item


def with_length(length_behaviour):
    """A sequence of two texts whose __len__ does length_behaviour()."""

    class Claimed:
        def __len__(self):
            return length_behaviour()

        def __getitem__(self, index):
            return ["1", "2"][index]

    return Claimed()


def raise_key_error():
    raise KeyError("length")


# Lengths that cannot be used: (id, __len__'s behaviour, what len() raises).
UNUSABLE_LENGTHS = [
    ("raises", raise_key_error, KeyError),
    ("negative", lambda: -1, ValueError),
    ("not-an-int", lambda: "2", TypeError),
    ("2**32", lambda: 2**32, OverflowError),  # 0 if cut to 32 bits
    ("2**31+5", lambda: 2**31 + 5, OverflowError),
    ("maxsize", lambda: sys.maxsize, OverflowError),
    ("beyond-ssize_t", lambda: 2**64, OverflowError),
]
