"""How a call ends when routines failed along the way: a failure the engine
did without leaves nothing behind, a failed result it ignored is raised, and
neither a call nested in a conversion nor another thread's call changes the
outcome of the call around it."""

import sys
import time

import pytest

from routine_cases import BadBool
from switching_threads import run_switching


class Fails:
    """Fails every argument routine with an ordinary exception."""

    def __float__(self):
        raise ArithmeticError("no float")

    def __bool__(self):
        raise ArithmeticError("no truth")

    def __iter__(self):
        raise ArithmeticError("no items")

    def encode(self, encoding):
        raise ArithmeticError("no text")


ARGUMENT_ROUTINES = ["toDouble", "toInt", "toBool", "toString", "toStringArray", "toDoubleArray",
                     "toIntArray"]


@pytest.mark.parametrize("routine", ARGUMENT_ROUTINES)
def test_a_failed_reading_the_engine_did_without_leaves_nothing_pending(call, routine):
    # The engine stores a result, then a reading fails and the engine still
    # reports success: the result is returned and the failure dropped.
    assert call("readThen", "result", routine, Fails()) == 2.5
    assert sys.exc_info() == (None, None, None)
    assert call("readThen", "result", "toBool", BadBool()) == 2.5


def described(value):
    """value with every exception in it as its type and arguments."""
    if isinstance(value, BaseException):
        return type(value).__name__, value.args
    if isinstance(value, tuple):
        return tuple(described(item) for item in value)
    return value


def outcome(call, *args):
    """The call's result, or what it raised, as comparable values."""
    try:
        return "returned", described(call(*args))
    except BaseException as error:  # the outcome is compared, whatever it is
        return "raised", described(error)


class Number:
    """A float or a failure, in turn after running before()."""

    def __init__(self, value, before=lambda: None):
        self.value, self.before = value, before

    def __float__(self):
        self.before()
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value

    def encode(self, encoding):
        self.before()
        return str(self.value).encode(encoding)


# Engine methods whose routines fail or succeed in each way, with the value read.
OUTER_CALLS = [
    ("read", "toDouble"),
    ("failRead",),
    ("numberElseText",),
    ("badTextThenRead",),
    ("readThenBadText",),
]
VALUES = [2.5, ValueError("not a number"), KeyboardInterrupt()]


def outer_args(method, value, before):
    extra = (5,) if method[0] == "failRead" else ()
    return method + (Number(value, before),) + extra


def inner_calls(call):
    """Nested calls of every outcome: a success, an engine failure, a failed
    result raised and one ignored, a stale failure."""
    call("identity")
    for args in (("fail", "inner"), ("makeDiscard", "fromString", b"b\xfe")):
        try:
            call(*args)
        except (TypeError, UnicodeDecodeError):
            pass
    call("badTextThenResult")
    call("failRead", "abc", 5)


@pytest.mark.parametrize("method", OUTER_CALLS)
@pytest.mark.parametrize("value", VALUES, ids=lambda v: type(v).__name__)
def test_nested_calls_inside_a_conversion_leave_the_outer_outcome_alone(call, method, value):
    alone = outcome(call, *outer_args(method, value, lambda: None))
    nested = outcome(call, *outer_args(method, value, lambda: inner_calls(call)))
    assert nested == alone


def test_threads_failing_and_succeeding_at_once_each_get_their_own_outcome(call):
    cases = [(method, value) for method in OUTER_CALLS for value in VALUES[:2]]
    alone = {case: outcome(call, *outer_args(case[0], case[1], lambda: None)) for case in cases}
    wrong = []

    def worker(shift):
        for _ in range(40):
            for case in cases[shift:] + cases[:shift]:
                seen = outcome(call, *outer_args(case[0], case[1], lambda: time.sleep(0)))
                if seen != alone[case]:
                    wrong.append((case, seen))

    run_switching(worker, [n % len(cases) for n in range(6)])
    assert wrong == []
