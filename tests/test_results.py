"""fromDouble, fromInt, fromBool, fromString, fromBytes and fromDoubleArray,
also given a null place to store, a null block or a negative length."""

import math

import pytest

from routine_cases import RESULT_ROUTINES

pytestmark = pytest.mark.architecture


@pytest.mark.parametrize(
    "routine, params, expected",
    [
        ("fromDouble", (2.5,), 2.5),
        ("fromInt", (5,), 5),
        ("fromInt", (0xFFFFFFFF,), -1),
        ("fromInt", (0x80000000,), -(2**31)),
        ("fromBool", (7,), 1),
        ("fromBool", (0,), 0),
        ("fromBool", (0x80000000,), 1),
        ("fromString", (None,), ""),
        ("fromString", (b"",), ""),
        ("fromString", ("h\u00e9\u2603".encode(),), "h\u00e9\u2603"),
        ("fromBytes", (b"a\x00b\x00",), b"a\x00b\x00"),
        ("fromBytes", (b"abcd", 2), b"ab"),
        ("fromBytes", (b"", 0), b""),
        ("fromDoubleArray", ([],), []),
        ("fromDoubleArray", ([1.5, -2.0, 1e300],), [1.5, -2.0, 1e300]),
    ],
)
def test_result_object(call, routine, params, expected):
    made = call("make", routine, *params)
    assert type(made) is type(expected) and made == expected
    rc, obj, is_null, error = call("makeProbe", routine, *params)
    assert (rc, is_null, error) == (1, False, None)


def test_negative_zero_keeps_its_sign(call):
    assert math.copysign(1.0, call("make", "fromDouble", -0.0)) == -1.0


def test_flags_are_integers_not_booleans(call):
    assert call("make", "fromBool", 7) is not True
    assert call("make", "fromBool", 0) is not False


def test_list_result_holds_floats(call):
    made = call("make", "fromDoubleArray", [1.0, 2.0])
    assert [type(x) for x in made] == [float, float]


def test_invalid_utf8_text(mod, call):
    probe = call("makeProbe", "fromString", b"a\xff")
    if mod.__name__ == "pyplotvane3x":
        assert probe == (1, "a\ufffd", False, None)
    else:
        rc, obj, is_null, error = probe
        assert (rc, obj, is_null, type(error)) == (1, None, True, UnicodeDecodeError)


@pytest.mark.parametrize("routine", RESULT_ROUTINES)
def test_a_null_place_to_store_a_result_makes_the_call_raise(call, routine):
    with pytest.raises(SystemError) as raised:
        call("misuseMake", routine, "storage", 2)
    assert raised.value.args == (f"{routine}() was given a null pointer to store its result",)


NEGATIVE = "was given a negative length"
NULL_BLOCK = "was given a null pointer with a length above 0"
BLOCKS = [
    # (routine, block, length, what the call gives: its result or the ValueError's text)
    ("fromBytes", "null block", 64, NULL_BLOCK),  # never 64 bytes of uninitialised heap
    ("fromBytes", "null block", 1, NULL_BLOCK),
    ("fromBytes", "null block", -1, NEGATIVE),
    ("fromBytes", "live block", -1, NEGATIVE),
    ("fromBytes", "live block", -(2**31), NEGATIVE),
    ("fromBytes", "null block", 0, b""),
    ("fromBytes", "live block", 0, b""),
    ("fromBytes", "live block", 3, b"abc"),
    ("fromDoubleArray", "null block", 3, NULL_BLOCK),
    ("fromDoubleArray", "null block", -3, NEGATIVE),
    ("fromDoubleArray", "live block", -1, NEGATIVE),
    ("fromDoubleArray", "null block", 0, []),
    ("fromDoubleArray", "live block", 0, []),
    ("fromDoubleArray", "live block", 2, [1.5, 2.5]),
]


@pytest.mark.parametrize("routine, block, length, outcome", BLOCKS)
def test_a_block_result_of_a_null_pointer_or_negative_length(call, routine, block, length, outcome):
    if isinstance(outcome, str):
        with pytest.raises(ValueError) as raised:
            call("misuseMake", routine, block, length)
        assert raised.value.args == (f"{routine}() {outcome}",)
    else:
        made = call("misuseMake", routine, block, length)
        assert type(made) is type(outcome) and made == outcome


def test_a_null_text_result_is_the_empty_text(call):
    assert call("make", "fromString", None) == ""
