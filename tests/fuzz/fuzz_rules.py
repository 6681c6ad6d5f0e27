"""A model of the argument and result routines in plain Python: for an
object, the outcome that the stand-in engine's probe must report, as
(return code, exception type or None, value)."""


from test_conversion_properties import model_float_value, model_hex, must_propagate

# An empty array's pointer may be null or not.
EITHER = "null or not"

# Exact types whose items by position are the items iteration gives; every
# other argument is read as its iteration gives it.
READ_IN_PLACE = (list, tuple, str, bytes)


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


ARGUMENT_RULES = {
    "toDouble": to_double,
    "toInt": to_int,
    "toBool": to_bool,
    "toString": to_string,
    "toDoubleArray": array_of(to_double),
    "toIntArray": array_of(to_int),
    "toStringArray": array_of(to_string),
}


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
