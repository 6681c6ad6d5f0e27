"""A model of the table's argument routines, and of fromString, in plain
Python: for an object, the outcome that the stand-in engine's probe must
report, as (return code, exception type or None, value). The property tests
and the fuzzer's checks hold the modules to it."""

import math
import operator

from routine_cases import SCALAR_OF

HEX_DIGITS = "0123456789abcdefABCDEF"

# An empty array's pointer may be null or not.
EITHER = "null or not"

# Exact types whose items by position are the items iteration gives; every
# other argument is read as its iteration gives it.
READ_IN_PLACE = (list, tuple, str, bytes)


def signed(bits):
    """A 32-bit pattern as a signed 32-bit value."""
    return bits - 2**32 if bits >= 2**31 else bits


def model_number(d):
    """The 32-bit value toInt stores for the double d."""
    if not math.isfinite(d):
        return -(2**31)
    if 2147483647.0 < d < 4294967296.0:
        bits = (math.floor(d - 2147483648.0 + 0.5) % 2**32) | 0x80000000
    elif abs(d) >= 2.0**52:
        bits = int(d) % 2**32  # an integer already: adding 0.5 would round it to even
    else:
        bits = math.floor(d + 0.5) % 2**32
    return signed(bits)


def must_propagate(error):
    """Whether the bridge lets the exception through unchanged: anything
    that is not an Exception, and MemoryError."""
    return not isinstance(error, Exception) or isinstance(error, MemoryError)


def model_float_value(obj, d):
    """(return code, exception type, value) of toInt for an object whose
    float() gave d: from 2^53 up, where a double no longer holds every
    integer, an integer (operator.index accepts it) that rounds to d is
    read exactly, modulo 2^32."""
    if not math.isfinite(d) or abs(d) < 2.0**53 or isinstance(obj, float):
        return 1, None, model_number(d)
    try:
        integer = operator.index(obj)
    except BaseException as error:
        if must_propagate(error):
            return 0, type(error), None
        return 1, None, model_number(d)
    try:
        same = float(integer) == d
    except OverflowError:
        same = False
    return 1, None, signed(integer % 2**32) if same else model_number(d)


def model_hex(raw):
    """The value of "0x" text after spaces and tabs, or None if it is not such text."""
    text = raw.split(b"\x00", 1)[0].lstrip(b" \t")
    if not (text[:2] == b"0x" or text[:2] == b"0X"):
        return None
    digits = b""
    for byte in text[2:10]:
        if chr(byte) not in HEX_DIGITS:
            break
        digits += bytes([byte])
    return signed(int(digits, 16) if digits else 0)


def to_double(obj):
    try:
        return 1, None, float(obj)
    except BaseException as error:
        return 0, type(error), None


def to_bool(obj):
    try:
        return 1, None, 1 if obj else 0
    except BaseException as error:
        return 1, type(error), 1  # the failed test counts as true


def string_bytes(obj):
    """(1, None, bytes as delivered) or (0, exception type or None, None)."""
    if obj is None:
        return 1, None, b""
    if isinstance(obj, bytes):
        raw = obj
    else:
        try:
            raw = obj.encode("utf_8")
        except BaseException as error:
            return 0, type(error), None
        if not isinstance(raw, bytes):
            return 0, None, None
    return 1, None, memoryview(raw).tobytes().split(b"\x00", 1)[0]


def to_string(obj):
    rc, error, text = string_bytes(obj)
    if rc == 0:
        return rc, error, None
    return 1, None, (text, text == b"")  # every empty string is the shared one


def to_int(obj):
    """Any failure of float() but an interrupt or exhaustion leads to the
    text reading; the text reading's own exception wins over float()'s."""
    try:
        d = float(obj)
    except BaseException as error:
        if must_propagate(error):
            return 0, type(error), None  # no text reading after an interrupt
        float_error = type(error)
    else:
        return model_float_value(obj, d)
    rc, error, text = string_bytes(obj)
    if rc == 0:
        return 0, error if error is not None else float_error, None
    parsed = model_hex(text)
    return (0, float_error, None) if parsed is None else (1, None, parsed)


def array_of(element_rule):
    """The model of an array routine whose elements follow element_rule;
    items are read one by one, so that a failure stops the reading."""

    def rule(obj):
        if obj is None:
            return 1, None, ([], 0, True)
        if type(obj) in READ_IN_PLACE:
            sequence = obj
        else:
            try:
                sequence = [item for item in obj]  # as list(obj), without a length hint
            except BaseException as error:
                return 0, type(error), None
        length = len(sequence)
        values = []
        for index in range(length):
            try:
                item = sequence[index]
            except BaseException as error:
                return 0, type(error), None
            rc, error, value = element_rule(item)
            if rc == 0:
                return 0, error, None
            values.append(value)
        return 1, None, (values, length, False if length else EITHER)

    return rule


SCALAR_RULES = {"toDouble": to_double, "toInt": to_int, "toBool": to_bool, "toString": to_string}
ARGUMENT_RULES = dict(SCALAR_RULES)
ARGUMENT_RULES.update((array, array_of(SCALAR_RULES[scalar])) for array, scalar in SCALAR_OF.items())


def same_outcome(got, expected):
    """Equal outcomes; compared through repr, so that NaN equals itself and
    -0.0 differs from 0.0."""
    if expected[0] == 1 and isinstance(expected[2], tuple) and expected[2][-1] == EITHER:
        if got[0] == 1 and isinstance(got[2], tuple) and len(got[2]) == 3:
            expected = (1, None, expected[2][:2] + (got[2][2],))
    return repr(got) == repr(expected)


def from_string(data, stable_abi):
    """What makeProbe reports for fromString of the bytes data."""
    text = data.split(b"\x00", 1)[0]
    if stable_abi:
        return 1, text.decode("utf_8", "replace"), False, None
    try:
        return 1, text.decode("utf_8"), False, None
    except UnicodeDecodeError:
        return 1, None, True, UnicodeDecodeError
