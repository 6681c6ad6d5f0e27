"""What the routine tests, the leak checks and the fuzzer share: how the
stand-in engine's probe reports the shared empty string, which scalar routine
each array routine applies to its items, and objects with unusual
conversions."""

# The probe's (bytes, is the shared empty string) of every empty string.
SHARED_EMPTY = (b"", True)

# The scalar routine that each array routine applies to every item.
SCALAR_OF = {"toDoubleArray": "toDouble", "toIntArray": "toInt", "toStringArray": "toString"}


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


class IntChild(int):
    pass


class BytesChild(bytes):
    pass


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
