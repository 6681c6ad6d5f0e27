"""toDouble, toInt and toBool through the stand-in engine: the float
conversion, toInt's half-up rounding, its wrapping modulo 2^32 and its
hexadecimal text, the truth test that counts a failure as true, and the fast
paths of exact numbers beside their subclassed twins."""

import decimal
import math
import re
import sys
from pathlib import Path

import pytest
from hypothesis import given, strategies as st

from conversion_rules import signed
from property_settings import property_settings
from routine_cases import (SCALAR_OF, UNUSABLE_LENGTHS, BadBool, EncodesToByteArray, EncodesToText,
                           FloatFailsButEncodes, FloatLike, IntChild, general_twin, numpy, reading_elements, read,
                           same_reading, with_length)

pytestmark = pytest.mark.architecture


@pytest.mark.parametrize(
    "value, expected",
    [
        (1, (1, None, 1.0)),
        (2.5, (1, None, 2.5)),
        ("3.5", (1, None, 3.5)),
        (b" 4 ", (1, None, 4.0)),
        (True, (1, None, 1.0)),
        (FloatLike(), (1, None, 6.25)),
        (None, (0, TypeError, None)),
        ("abc", (0, ValueError, None)),
        (10**400, (0, OverflowError, None)),
    ],
)
def test_to_double(call, value, expected):
    assert read(call, "toDouble", value) == expected


U32 = 2**32


@pytest.mark.parametrize(
    "value, expected",
    [
        # numbers: half-up rounding, unsigned range above 2^31 - 1
        (2147483647, 2147483647),
        (2147483648.0, signed(0x80000000)),
        (4294967295.0, signed(0xFFFFFFFF)),
        (2147483647.25, signed(0xFFFFFFFF)),  # above 2^31 - 1: floor(-0.25) | bit 31
        (-1.5, -1),
        (2.5, 3),
        (-2.5, -2),
        (-0.5, 0),
        (7.49, 7),
        (True, 1),
        # outside the 32-bit range: wrapped modulo 2^32; not a number: 0x80000000
        (4294967296.0, 0),
        (4294967297, 1),
        (4294967295.5, signed(0x80000000)),
        (-2147483649, 2147483647),
        (1e20, signed(int(1e20) % U32)),
        (-1e300, signed(int(-1e300) % U32)),
        (math.nan, signed(0x80000000)),
        (math.inf, signed(0x80000000)),
        (-math.inf, signed(0x80000000)),
        # texts: the float conversion first, then 0x hexadecimal
        ("12", 12),
        ("\n12", 12),
        (" \t0x1F", 31),
        ("0x", 0),
        ("0xzz", 0),
        ("0x123456789", 0x12345678),
        ("0xffffffff", signed(0xFFFFFFFF)),
        ("0XFF", 255),
        (b"0x10", 16),
        ("0x10\x00ff", 16),
        (FloatFailsButEncodes(), 16),  # any ordinary failure of float() leads to the text
    ],
)
def test_to_int_converts(call, value, expected):
    assert read(call, "toInt", value) == (1, None, expected)


# Ints on each side of the boundaries of 15- and 30-bit digits, single ints
# and in lists: the pinned build reads a small int's digit in place, which
# goes wrong when the headers it was built with had another digit size than
# the interpreter (sys.int_info.bits_per_digit) it runs in.
DIGIT_BOUNDARIES = [2**15 - 1, 2**15, 2**16 + 4464, -(2**16 + 4464), 2**29 + 3, 2**30 - 1, 2**30,
                    -(2**30), 2**31 - 1, -(2**31)]


def headers_digit_bits(build_dir):
    """The digit size in the interpreter headers the build used: the
    PYLONG_BITS_IN_DIGIT of their pyconfig.h, else the headers' own default,
    30 on the 64-bit platforms built here."""
    cache = (build_dir / "CMakeCache.txt").read_text()
    include = re.search(r"^_Python_INCLUDE_DIR:INTERNAL=(.*)$", cache, re.MULTILINE)[1]
    config = Path(include, "pyconfig.h").read_text()
    defined = re.search(r"^#define PYLONG_BITS_IN_DIGIT (\d+)", config, re.MULTILINE)
    return int(defined[1]) if defined else 30


def test_the_headers_digit_size_is_the_interpreters(artifacts):
    assert headers_digit_bits(artifacts.build_dir) == sys.int_info.bits_per_digit


@pytest.mark.parametrize("value", DIGIT_BOUNDARIES)
def test_ints_across_digit_boundaries_read_exactly(call, value):
    assert read(call, "toInt", value) == (1, None, value)
    assert read(call, "toDouble", value) == (1, None, float(value))
    assert read(call, "toIntArray", [value, 1])[2][0] == [value, 1]


class DisagreeingNumber:
    """A float value of 2^60 and an integer value of 7."""

    def __float__(self):
        return 2.0**60

    def __index__(self):
        return 7


def numpy_row(make, expected):
    """A row whose value make() gives with numpy, skipped where numpy is missing."""
    if numpy is None:
        return pytest.param(None, expected, marks=pytest.mark.skip(
            reason="numpy has wheels for release builds only, none for a debug one"))
    return pytest.param(make(), expected)


@pytest.mark.parametrize(
    "value, expected",
    [
        (2**64 - 1, -1),
        (2**53 + 1, 1),
        (2**100 + 5, 5),
        (2**63, 0),
        (-(2**63), 0),
        (-(2**64) - 3, -3),
        (2**52 + 1, 1),
        (float(2**52 + 1), 1),  # an integral double is its own floor(d + 0.5)
        (-float(2**52 + 1), -1),
        (IntChild(2**64 - 1), -1),
        numpy_row(lambda: numpy.int64(2**53 + 1), 1),
        numpy_row(lambda: numpy.uint64(2**64 - 1), -1),
        (decimal.Decimal(2**60 + 1), 0),  # no __index__: read through its double, 2^60
        (DisagreeingNumber(), 0),  # its integer is not its float value's: the double decides
    ],
)
def test_to_int_wraps_exact_integers_modulo_2_to_the_32(call, value, expected):
    assert read(call, "toInt", value) == (1, None, expected)


@pytest.mark.parametrize(
    "value, error",
    [
        (None, TypeError),  # the float conversion's exception is put back
        ("letters", ValueError),
        ("-0x10", ValueError),
        ("\n0x10", ValueError),  # only spaces and tabs are skipped
        ([1], AttributeError),  # the string conversion's own exception wins
        (10**400, AttributeError),
        (EncodesToText(), TypeError),  # no string and no exception of its own
        (EncodesToByteArray(), TypeError),  # only bytes are read as text
        ("\ud800", UnicodeEncodeError),
    ],
)
def test_to_int_fails(call, value, error):
    assert read(call, "toInt", value) == (0, error, None)


@pytest.mark.parametrize(
    "value, expected",
    [
        (0, (1, None, 0)),
        (7, (1, None, 1)),
        ("", (1, None, 0)),
        ([0], (1, None, 1)),
        (None, (1, None, 0)),
        (BadBool(), (1, RuntimeError, 1)),  # the test's error counts as true
    ],
)
def test_to_bool(call, value, expected):
    assert read(call, "toBool", value) == expected


@pytest.mark.parametrize("length, error", [pytest.param(length, error, id=case)
                                           for case, length, error in UNUSABLE_LENGTHS])
def test_a_length_that_cannot_be_used_makes_the_truth_test_fail_as_true(call, length, error):
    truth = (1, None, 1) if error is OverflowError and length() <= sys.maxsize else (1, error, 1)
    assert read(call, "toBool", with_length(length)) == truth


@property_settings(300)
@given(item=reading_elements(), routine=st.sampled_from(sorted(SCALAR_OF)))
def test_exact_scalars_match_the_general_path(call, item, routine):
    same_reading(call, SCALAR_OF[routine], item, general_twin(item))
