"""Python objects for the fuzzer, described by recipes drawn from the fuzzer's
bytes: numbers of every size and kind, texts with surrogates and NULs,
bytes, nested and long sequences, generators that raise, and objects whose
conversion methods raise, return the wrong type or call callMethod again.
A recipe is plain data, so that the same object can be built afresh for the
model and for the module (generators are consumed, methods have effects)."""

import array
import decimal
import fractions
import math
import struct

import numpy

from routine_cases import BytesChild, IntChild, ShrinkingSequence

MAX_DEPTH = 3
MAX_ITEMS = 8
LONGEST = 1 << 16  # items of the longest repeated sequence, drawn one time in sixteen

# Lengths a sequence may claim beyond its items: a few more (it then fails
# when read) or more than a 32-bit count holds (refused before allocating).
# A length between those would make the module allocate gigabytes.
LYING_EXTRA = [1, 2, 3, 2**31, 2**32 + 5, 2**62]

INT_EDGES = [0, 1, -1, 2**31 - 1, 2**31, 2**32 - 1, 2**32, -(2**31), -(2**31) - 1, 2**53 + 1,
             2**63, 2**64, 10**308, 10**309, -(10**400)]
FLOAT_EDGES = [0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 2147483647.25, 2147483647.5, 4294967295.5,
               4294967296.0, 1e308, -1e308, 5e-324, math.inf, -math.inf, math.nan]
TEXT_PIECES = ["0x", "0X", " ", "\t", "\n", "\x00", "\ud800", "\udfff", "ff", "1F", "12", "-",
               "1e5", "nan", "inf", "\u00e9", "\u2603", "\U0001f600", "_", "0", "9" * 30]
EXCEPTIONS = [ValueError, TypeError, RuntimeError, OverflowError, KeyError, ArithmeticError,
              MemoryError, UnicodeError, StopIteration, KeyboardInterrupt]
ARRAY_TYPECODES = "bBhHiIlLqQfd"
NUMPY_DTYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f2", "f4", "f8", "?", ">f8", ">i4",
                "<u8", "c8", "g"]
# How a numpy array is shaped from its elements: as it is, strided, reversed,
# two-dimensional, or zero-dimensional (its first element).
NUMPY_SHAPES = ["flat", "every other", "reversed", "rows of two", "scalar array"]
# A memoryview is of bytes as they are, cast to one of these formats where
# the length allows, or released.
VIEW_FORMATS = ["B", "b", "c", "?", "h", "i", "I", "q", "Q", "f", "d", "released"]
# The conversion methods a hostile object may have.
METHODS = ["__float__", "__index__", "__len__", "__iter__", "__bool__", "encode", "__getitem__"]
# What each of them then does.
BEHAVIOURS = ["good", "wrong type", "raise", "reenter", "reenter failing"]


def draw_int(fdp):
    choice = fdp.ConsumeIntInRange(0, 3)
    if choice == 0:
        return fdp.PickValueInList(INT_EDGES) + fdp.ConsumeIntInRange(-2, 2)
    if choice == 1:
        return fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 8))
    if choice == 2:
        return fdp.ConsumeInt(fdp.ConsumeIntInRange(9, 200))
    return fdp.ConsumeIntInRange(-1000, 1000)


def draw_float(fdp):
    choice = fdp.ConsumeIntInRange(0, 2)
    if choice == 0:
        return fdp.PickValueInList(FLOAT_EDGES)
    if choice == 1:
        return fdp.ConsumeFloat()
    return fdp.ConsumeIntInRange(-(2**33), 2**33) + fdp.PickValueInList([0.0, 0.25, 0.5, 0.75])


def draw_text(fdp):
    choice = fdp.ConsumeIntInRange(0, 2)
    if choice == 0:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 12))
    if choice == 1:
        return "".join(fdp.PickValueInList(TEXT_PIECES) for _ in range(fdp.ConsumeIntInRange(0, 6)))
    return repr(draw_float(fdp)) if fdp.ConsumeBool() else hex(draw_int(fdp))


def draw_behaviours(fdp):
    """For each method the hostile object has, what it does."""
    chosen = {}
    for method in METHODS:
        if fdp.ConsumeBool():
            exception = fdp.PickValueInList(EXCEPTIONS)
            chosen[method] = (fdp.PickValueInList(BEHAVIOURS), exception.__name__)
    return chosen


def draw(fdp, depth=0):
    """A recipe drawn from the fuzzer's bytes."""
    kinds = SCALAR_KINDS + CONTAINER_KINDS if depth < MAX_DEPTH else PLAIN_KINDS
    kind = fdp.PickValueInList(kinds)
    if kind in ("int", "int subclass"):
        return (kind, draw_int(fdp))
    if kind in ("float", "float subclass"):
        return (kind, draw_float(fdp))
    if kind in ("text", "text subclass"):
        return (kind, draw_text(fdp))
    if kind in ("bytes", "bytes subclass", "bytearray"):
        return (kind, fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 12)))
    if kind == "memoryview":
        return (kind, fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 32)), fdp.PickValueInList(VIEW_FORMATS))
    if kind == "bool":
        return (kind, fdp.ConsumeBool())
    if kind in ("none", "object"):
        return (kind,)
    if kind == "complex":
        return (kind, draw_float(fdp), draw_float(fdp))
    if kind in ("decimal", "fraction"):
        return (kind, draw_int(fdp), fdp.ConsumeIntInRange(1, 10**6))
    if kind == "hostile":
        return (kind, draw_behaviours(fdp), draw_float(fdp), draw_text(fdp))
    if kind == "array":
        typecode = fdp.PickValueInList(list(ARRAY_TYPECODES))
        size = array.array(typecode).itemsize
        return (kind, typecode, fdp.ConsumeBytes(size * fdp.ConsumeIntInRange(0, 8)))
    if kind == "numpy":
        dtype = fdp.PickValueInList(NUMPY_DTYPES)
        size = numpy.dtype(dtype).itemsize
        return (kind, dtype, fdp.ConsumeBytes(size * fdp.ConsumeIntInRange(0, 8)),
                fdp.PickValueInList(NUMPY_SHAPES))
    items = [draw(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, MAX_ITEMS))]
    if kind == "generator":
        fails = fdp.ConsumeBool()
        return (kind, items, fdp.ConsumeIntInRange(0, len(items)) if fails else None,
                fdp.PickValueInList(EXCEPTIONS).__name__)
    if kind == "lying sequence":
        return (kind, items, fdp.PickValueInList(LYING_EXTRA))
    if kind == "shrinking sequence":
        return (kind, items)
    if kind == "repeated":
        longest = LONGEST if fdp.ConsumeIntInRange(0, 15) == 15 else 64
        return (kind, draw(fdp, MAX_DEPTH), fdp.ConsumeIntInRange(0, longest))
    return (kind, items)


SCALAR_KINDS = ["int", "int subclass", "float", "float subclass", "text", "text subclass", "bytes",
                "bytes subclass", "bytearray", "memoryview", "bool", "none", "object", "complex",
                "decimal", "fraction", "hostile", "array", "numpy"]
# Kinds without effects, the items of long sequences; and those whose hash is
# their value, so that a set of them iterates in the same order every time.
PLAIN_KINDS = ["int", "float", "text", "bytes", "bool", "none", "complex", "fraction"]
VALUE_HASHED = {"int", "text", "bytes", "bool", "none"}
CONTAINER_KINDS = ["list", "tuple", "dict", "set", "generator", "lying sequence",
                   "shrinking sequence", "repeated"]


class FloatChild(float):
    pass


class TextChild(str):
    """A text whose encode is its own: the routines must call it."""

    def encode(self, encoding="utf-8", errors="strict"):
        return b"<" + str.encode(self, encoding, errors) + b">"


def method_for(method, behaviour, exception, good, call):
    """The body of one hostile method."""
    wrong = {"__float__": "1.5", "__index__": 2.5, "__len__": "3", "__iter__": 7, "__bool__": 1,
             "encode": "text", "__getitem__": None}[method]

    def act(self, *args):
        if behaviour == "raise":
            raise exception(method)
        if behaviour == "wrong type":
            if method == "__getitem__" and args[0] >= 2:
                raise IndexError(args[0])  # so that iterating it ends
            return wrong
        if behaviour == "reenter":
            if call("identity") != "engine-a":
                raise AssertionError("the inner call saw another engine")
        if behaviour == "reenter failing":
            try:
                call("fail", "inner")
            except TypeError as error:
                if error.args != ("inner",):
                    raise AssertionError(f"inner failure raised {error.args!r}") from None
            else:
                raise AssertionError("the inner failure did not raise")
        return good(*args)

    return act


def hostile(behaviours, number, text, call):
    """An object of a class made for it, with the chosen methods."""
    goods = {
        "__float__": lambda: number,
        "__index__": lambda: 7,
        "__len__": lambda: 2,
        "__iter__": lambda: iter([number, text]),
        "__bool__": lambda: number != 0,
        "encode": lambda *args: text.encode("utf_8", "replace"),
        "__getitem__": lambda index: [number, text][index],
    }
    namespace = {}
    for method, (behaviour, exception_name) in behaviours.items():
        exception = EXCEPTION_BY_NAME[exception_name]
        namespace[method] = method_for(method, behaviour, exception, goods[method], call)
    return type("Hostile", (), namespace)()


EXCEPTION_BY_NAME = {exception.__name__: exception for exception in EXCEPTIONS}


class LyingSequence:
    """Claims more items than it has; item access past them raises IndexError."""

    def __init__(self, items, extra):
        self.items, self.extra = items, extra

    def __len__(self):
        return len(self.items) + self.extra

    def __getitem__(self, index):
        return self.items[index]


def raising_generator(items, raise_at, exception):
    for index, item in enumerate(items):
        if index == raise_at:
            raise exception("generator")
        yield item
    if raise_at == len(items):
        raise exception("generator")


def build(recipe, call):
    """A fresh object of the recipe; call is the callMethod that hostile
    methods call again."""
    kind, *rest = recipe
    if kind in ("list", "tuple", "set", "dict", "generator", "lying sequence", "shrinking sequence"):
        items = [build(item, call) for item in rest[0]]
    if kind == "int":
        return rest[0]
    if kind == "int subclass":
        return IntChild(rest[0])
    if kind == "float":
        return rest[0]
    if kind == "float subclass":
        return FloatChild(rest[0])
    if kind == "text":
        return rest[0]
    if kind == "text subclass":
        return TextChild(rest[0])
    if kind == "bytes":
        return rest[0]
    if kind == "bytes subclass":
        return BytesChild(rest[0])
    if kind == "bytearray":
        return bytearray(rest[0])
    if kind == "memoryview":
        return view(*rest)
    if kind == "bool":
        return rest[0]
    if kind == "none":
        return None
    if kind == "object":
        return object()
    if kind == "complex":
        return complex(*rest)
    if kind == "decimal":
        return decimal.Decimal(rest[0]) / rest[1]
    if kind == "fraction":
        return fractions.Fraction(rest[0], rest[1])
    if kind == "hostile":
        return hostile(*rest, call)
    if kind == "array":
        typecode, data = rest
        made = array.array(typecode)
        made.frombytes(data[: len(data) // made.itemsize * made.itemsize])
        return made
    if kind == "numpy":
        dtype, data, shape = rest
        size = numpy.dtype(dtype).itemsize
        return shaped(numpy.frombuffer(data[: len(data) // size * size], dtype=dtype), shape)
    if kind == "list":
        return items
    if kind == "tuple":
        return tuple(items)
    if kind == "set":
        return {item for item, recipe in zip(items, rest[0]) if recipe[0] in VALUE_HASHED}
    if kind == "dict":
        return {index: item for index, item in enumerate(items)}
    if kind == "generator":
        raise_at, exception_name = rest[1], rest[2]
        return raising_generator(items, raise_at, EXCEPTION_BY_NAME[exception_name])
    if kind == "lying sequence":
        return LyingSequence(items, rest[1])
    if kind == "shrinking sequence":
        return ShrinkingSequence(items)
    if kind == "repeated":
        return [build(rest[0], call)] * rest[1]
    raise ValueError(f"unknown recipe kind {kind!r}")


def shaped(elements, shape):
    """The numpy array of the elements in the given shape."""
    if shape == "every other":
        return elements[::2]
    if shape == "reversed":
        return elements[::-1]
    if shape == "rows of two":
        return elements[: len(elements) // 2 * 2].reshape(-1, 2)
    if shape == "scalar array":
        return numpy.array(elements[0]) if len(elements) else elements
    return elements


def view(data, format):
    """A memoryview of data in the given format, or a released one."""
    made = memoryview(data)
    if format == "released":
        made.release()
    elif len(data) % struct.calcsize(format) == 0:
        made = made.cast(format)
    return made
