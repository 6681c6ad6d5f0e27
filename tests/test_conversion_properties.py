"""Property tests: toInt against a small model of its rules (exact integers
wrap modulo 2^32), and the array
routines against their scalar routines element by element."""

import math
import operator

from hypothesis import HealthCheck, given, settings, strategies as st

from reading import read

HEX_DIGITS = "0123456789abcdefABCDEF"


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
    return bits - 2**32 if bits >= 2**31 else bits


def low_bits(integer):
    """An exact integer modulo 2^32, as a signed 32-bit value."""
    bits = integer % 2**32
    return bits - 2**32 if bits >= 2**31 else bits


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
    return 1, None, low_bits(integer) if same else model_number(d)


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
    bits = int(digits, 16) if digits else 0
    return bits - 2**32 if bits >= 2**31 else bits


def model_to_int(value):
    """(return code, exception type, value) as toInt gives them."""
    try:
        d = float(value)
    except (TypeError, ValueError, OverflowError) as error:
        float_error = type(error)
    else:
        return model_float_value(value, d)
    if isinstance(value, bytes):
        raw = value
    else:
        try:
            raw = value.encode("utf_8")
        except UnicodeEncodeError:
            return 0, UnicodeEncodeError, None
    parsed = model_hex(raw)
    return (0, float_error, None) if parsed is None else (1, None, parsed)


hex_texts = st.builds(
    lambda lead, prefix, digits, tail: lead + prefix + digits + tail,
    st.text(" \t\n", max_size=3),
    st.sampled_from(["0x", "0X", "0", "x", "-0x", ""]),
    st.text(HEX_DIGITS, max_size=12),
    st.text(max_size=4),
)
numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=2147483640.0, max_value=4294967300.0),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.integers(min_value=2**31 - 3, max_value=2**32 + 3),
    st.builds(lambda n: n + 0.5, st.integers(min_value=-(2**33), max_value=2**33)),
)
int_inputs = st.one_of(numbers, hex_texts, st.text(), hex_texts.map(str.encode))


# The module fixtures hold no per-example state.
@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(value=int_inputs)
def test_to_int_follows_its_rules(mod, call, value):
    assert read(call, "toInt", value) == model_to_int(value)


elements = st.one_of(
    st.none(), st.booleans(), st.integers(min_value=-(2**40), max_value=2**40), st.floats(),
    hex_texts, st.text(max_size=5), st.binary(max_size=5), st.lists(st.integers(), max_size=1),
)
SCALAR_OF = {"toDoubleArray": "toDouble", "toIntArray": "toInt", "toStringArray": "toString"}


# The module fixtures hold no per-example state.
@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(items=st.lists(elements, max_size=8), routine=st.sampled_from(sorted(SCALAR_OF)))
def test_arrays_agree_with_their_scalar_routine(mod, call, items, routine):
    scalars = [read(call, SCALAR_OF[routine], item) for item in items]
    first_failure = next((s for s in scalars if s[0] == 0), None)
    got = read(call, routine, items)
    # Compared through repr, so that nan equals nan and -0.0 differs from 0.0.
    if first_failure is None:
        assert repr(got) == repr((1, None, ([s[2] for s in scalars], len(items), False)))
    else:
        assert got == (0, first_failure[1], None)
