"""toString, freeString and the texts of toStringArray: UTF-8 up to the first
NUL, every empty string the shared one, bytes as they are, any other object
through its encode(); the stable-ABI module reads texts as the pinned one
does, in place where they are ASCII, and no text is left holding a UTF-8
copy."""

import sys
import tracemalloc

import pytest

from routine_cases import PINNED, SHARED_EMPTY, BytesChild, EncodesToText, read, same_in_both

pytestmark = pytest.mark.architecture


class LoudText(str):
    def encode(self, encoding):
        return b"LOUD:" + str.encode(self, encoding)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("abc", (1, None, (b"abc", False))),
        ("h\u00e9\u2603", (1, None, ("h\u00e9\u2603".encode(), False))),
        ("a\x00b", (1, None, (b"a", False))),
        ("\x00abc", (1, None, SHARED_EMPTY)),
        ("", (1, None, SHARED_EMPTY)),
        (b"", (1, None, SHARED_EMPTY)),
        (None, (1, None, SHARED_EMPTY)),
        (b"\xff\xfe", (1, None, (b"\xff\xfe", False))),
        (BytesChild(b"kid"), (1, None, (b"kid", False))),
        (LoudText("x"), (1, None, (b"LOUD:x", False))),
        (1, (0, AttributeError, None)),
        (bytearray(b"x"), (0, AttributeError, None)),
        (EncodesToText(), (0, None, None)),
        ("\ud800", (0, UnicodeEncodeError, None)),
    ],
)
def test_to_string(call, value, expected):
    assert read(call, "toString", value) == expected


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


NON_ASCII = "h\u00e9llo \u2603 " * 500
# Texts of every kind that a reading could leave a UTF-8 copy in.
COPYABLE_TEXTS = [(name, text) for name, text in TEXTS if len(text) > 1] + [
    ("non-ASCII", NON_ASCII), ("ASCII", "ascii only " * 500)]


def float_parsing_caches_utf8(text):
    """Whether the interpreter's own float() of a fresh copy of text, which
    toInt tries first, leaves its UTF-8 form cached in it."""
    copy = "".join(list(text))
    before = sys.getsizeof(copy)
    try:
        float(copy)
    except ValueError:
        pass
    return sys.getsizeof(copy) != before


def text_in_place_expected(module):
    """Whether the build reads an ASCII text in place: the pinned one always,
    the stable-ABI one where the interpreter's stable ABI has
    PyUnicode_AsUTF8AndSize and str's method table can be read (3.10 on)."""
    return module == PINNED or sys.version_info >= (3, 10)


def test_a_long_ascii_text_is_read_where_it_lies(mod):
    if not text_in_place_expected(mod.__name__):
        pytest.skip("this interpreter's stable ABI has no in-place reading of texts")
    text = "".join(["ascii "] * ((1 << 16) // 6))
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


@pytest.mark.parametrize(
    "routine, make",
    [
        ("toString", lambda text: text),
        ("toStringArray", lambda text: [text]),
        ("toInt", lambda text: text),  # its text reading after the float conversion fails
    ],
)
@pytest.mark.parametrize("text", [t for _, t in COPYABLE_TEXTS], ids=[n for n, _ in COPYABLE_TEXTS])
def test_no_text_read_keeps_a_utf8_copy(call, routine, make, text):
    if routine == "toInt" and float_parsing_caches_utf8(text):
        pytest.skip("this interpreter's float() leaves a UTF-8 copy in the text it parses")
    text = "".join(list(text))  # a fresh text, with no UTF-8 form made yet
    before = sys.getsizeof(text)
    call("read", routine, make(text))
    assert sys.getsizeof(text) == before
