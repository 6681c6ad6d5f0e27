"""A table of callMethod calls through the stand-in engine that reaches every
success path and every failure path of every table routine, for the leak and
reference checks. Each row makes fresh arguments, since some are consumed."""

from routine_cases import (
    BadBool,
    BadLength,
    BytesChild,
    EncodesToText,
    FloatLike,
    FloatRaises,
    HugeLength,
    LyingLength,
    breaking_generator,
)


def failing_generator(*items):
    return breaking_generator(items, RuntimeError("iterator broke"))


class FloatInterrupts:
    def __float__(self):
        raise KeyboardInterrupt


def read(routine, factory):
    """A row reading factory() through routine."""
    return lambda: ("read", routine, factory())


TEXTS = ["alpha", "beta", "gamma", "delta"]

# (id, factory of the call's arguments)
CASES = [
    # toDouble
    ("toDouble-int", read("toDouble", lambda: 12345)),
    ("toDouble-text", read("toDouble", lambda: "3.5")),
    ("toDouble-float-like", read("toDouble", FloatLike)),
    ("toDouble-none", read("toDouble", lambda: None)),
    ("toDouble-letters", read("toDouble", lambda: "abc")),
    ("toDouble-overflow", read("toDouble", lambda: 10**400)),
    ("toDouble-raises", read("toDouble", FloatRaises)),
    # toInt: the float path, the hexadecimal path and each way of failing
    ("toInt-half-up", read("toInt", lambda: 2.5)),
    ("toInt-unsigned", read("toInt", lambda: 4294967295.0)),
    ("toInt-hex", read("toInt", lambda: " \t0x1F")),
    ("toInt-hex-bytes", read("toInt", lambda: b"0x10")),
    ("toInt-none", read("toInt", lambda: None)),
    ("toInt-letters", read("toInt", lambda: "letters")),
    ("toInt-list", read("toInt", lambda: [1])),
    ("toInt-encode-gives-text", read("toInt", EncodesToText)),
    ("toInt-surrogate", read("toInt", lambda: "\ud800")),
    # toBool
    ("toBool-true", read("toBool", lambda: [0])),
    ("toBool-raises", read("toBool", BadBool)),
    # toString and freeString
    ("toString-text", read("toString", lambda: "h\u00e9llo")),
    ("toString-empty", read("toString", lambda: "")),
    ("toString-none", read("toString", lambda: None)),
    ("toString-bytes", read("toString", lambda: b"\xff\xfe")),
    ("toString-bytes-child", read("toString", lambda: BytesChild(b"kid"))),
    ("toString-int", read("toString", lambda: 1)),
    ("toString-encode-gives-text", read("toString", EncodesToText)),
    ("toString-surrogate", read("toString", lambda: "\ud800")),
    # toStringArray and freeStringArray
    ("toStringArray-list", read("toStringArray", lambda: list(TEXTS) + ["", None])),
    ("toStringArray-generator", read("toStringArray", lambda: (t for t in TEXTS))),
    ("toStringArray-none", read("toStringArray", lambda: None)),
    ("toStringArray-empty", read("toStringArray", lambda: [])),
    ("toStringArray-fails-after-copies", read("toStringArray", lambda: list(TEXTS) + [1])),
    ("toStringArray-surrogate-last", read("toStringArray", lambda: list(TEXTS) + ["\ud800"])),
    ("toStringArray-lying-length", read("toStringArray", lambda: LyingLength(TEXTS))),
    ("toStringArray-iterator-raises", read("toStringArray", lambda: failing_generator(*TEXTS))),
    ("toStringArray-not-iterable", read("toStringArray", lambda: 3.5)),
    # toDoubleArray, toIntArray and their release routine
    ("toDoubleArray-list", read("toDoubleArray", lambda: [1, 2.5, "3"])),
    ("toDoubleArray-generator", read("toDoubleArray", lambda: (float(i) for i in range(5)))),
    ("toDoubleArray-none", read("toDoubleArray", lambda: None)),
    ("toDoubleArray-empty", read("toDoubleArray", lambda: ())),
    ("toDoubleArray-fails-mid", read("toDoubleArray", lambda: [1.0, "x", 3.0])),
    ("toDoubleArray-lying-length", read("toDoubleArray", lambda: LyingLength([1.0]))),
    ("toDoubleArray-bad-length", read("toDoubleArray", BadLength)),
    ("toDoubleArray-huge-length", read("toDoubleArray", HugeLength)),
    ("toDoubleArray-iterator-raises", read("toDoubleArray", lambda: failing_generator(1.0, 2.0))),
    ("toIntArray-list", read("toIntArray", lambda: ["0xff0000", 4294967295, b"0x10"])),
    ("toIntArray-fails-mid", read("toIntArray", lambda: [1, "nope"])),
    ("toIntArray-huge-length", read("toIntArray", HugeLength)),
    ("number-arrays-released-crosswise", lambda: ("releaseCrosswise", [1.5, 2, 3])),
    # result routines, kept and dropped
    ("fromDouble", lambda: ("make", "fromDouble", 2.5)),
    ("fromInt", lambda: ("make", "fromInt", 123456)),
    ("fromBool", lambda: ("make", "fromBool", 7)),
    ("fromString", lambda: ("make", "fromString", b"text")),
    ("fromString-invalid-utf8", lambda: ("make", "fromString", b"a\xff")),
    ("fromString-invalid-utf8-dropped", lambda: ("makeDiscard", "fromString", b"a\xff")),
    ("fromBytes", lambda: ("make", "fromBytes", b"a\x00b\x00")),
    ("fromDoubleArray", lambda: ("make", "fromDoubleArray", [1.5, -2.0, 1e300])),
    ("fromDoubleArray-empty", lambda: ("make", "fromDoubleArray", [])),
    ("makeProbe-invalid-utf8", lambda: ("makeProbe", "fromString", b"a\xff")),
    # the table misused: null handles, pointers and blocks
    ("misuse-null-handle", lambda: ("misuseRead", "toStringArray", "handle", ["a", "b"])),
    ("misuse-null-storage", lambda: ("misuseRead", "toDoubleArray", "count", [1.0, 2.0])),
    ("misuse-null-result-storage", lambda: ("misuseMake", "fromDoubleArray", "storage", 2)),
    ("misuse-null-block", lambda: ("misuseMake", "fromBytes", "null block", 64)),
    ("misuse-negative-length", lambda: ("misuseMake", "fromDoubleArray", "live block", -1)),
    ("releaseNulls", lambda: ("releaseNulls",)),
    # exceptions that must reach the caller, after a stored result
    ("interrupt-after-result",
     lambda: ("readThen", "result", "toDoubleArray", breaking_generator([1.0, 2.0], KeyboardInterrupt))),
    ("interrupt-then-retry", lambda: ("readThen", "retry", "toDouble", FloatInterrupts(), 2.5)),
    ("context-of-failure", lambda: ("readThen", "fail", "toDouble", "not a number")),
    # dispatch: engine failures, stale exceptions, many arguments
    ("fail", lambda: ("fail", "engine says no")),
    ("failWithResult", lambda: ("failWithResult",)),
    ("noTerminator", lambda: ("noTerminator",)),
    ("badUtf8Message", lambda: ("badUtf8Message",)),
    ("failRead-then-result", lambda: ("failRead", "abc", 5)),
    ("numberElseText", lambda: ("numberElseText", "hello")),
    ("none", lambda: ("none",)),
    # ints beyond the interpreter's shared small ones, each with a count of its own
    ("many-arguments", lambda: ("count",) + tuple(range(1000, 1040))),
]

# What a row may raise: an engine failure, the pinned build's refused text, a
# misused routine's error, an interrupt, or a failed allocation (in the
# fault-injecting build).
EXPECTED_ERRORS = (TypeError, UnicodeDecodeError, SystemError, ValueError, KeyboardInterrupt, MemoryError)


def run(call, factory, times=1):
    """Makes fresh arguments and calls times times; the outcomes are dropped."""
    for _ in range(times):
        try:
            call(*factory())
        except EXPECTED_ERRORS:
            pass
