"""Property tests: toInt against the model of its rules (exact integers
wrap modulo 2^32), and the array routines against their scalar routines
element by element."""

import pytest
from hypothesis import given, strategies as st

from conversion_rules import HEX_DIGITS, to_int
from property_settings import property_settings
from routine_cases import SCALAR_OF, EncodesToByteArray, EncodesToText, FloatFailsButEncodes
from routine_cases import read

pytestmark = pytest.mark.architecture


# Joined from a tuple rather than made by builds(): hypothesis validates a
# builds() strategy afresh on every draw, which costs more than the draw.
hex_texts = st.tuples(
    st.text(" \t\n", max_size=3),
    st.sampled_from(["0x", "0X", "0", "x", "-0x", ""]),
    st.text(HEX_DIGITS, max_size=12),
    st.text(max_size=4),
).map("".join)
numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=2147483640.0, max_value=4294967300.0),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.integers(min_value=2**31 - 3, max_value=2**32 + 3),
    st.integers(min_value=-(2**33), max_value=2**33).map(lambda n: n + 0.5),
)
# Objects whose float() fails in other ways, with or without text of their own.
odd_inputs = st.sampled_from([None, [1], 10**400, EncodesToText(), EncodesToByteArray(), FloatFailsButEncodes()])
int_inputs = st.one_of(numbers, hex_texts, st.text(), hex_texts.map(str.encode), odd_inputs)


@property_settings(600)
@given(value=int_inputs)
def test_to_int_follows_its_rules(mod, call, value):
    assert read(call, "toInt", value) == to_int(value)


elements = st.one_of(
    st.none(), st.booleans(), st.integers(min_value=-(2**40), max_value=2**40), st.floats(),
    hex_texts, st.text(max_size=5), st.binary(max_size=5), st.lists(st.integers(), max_size=1),
)


@property_settings(200)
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
