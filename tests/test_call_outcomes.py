"""How a call ends when routines failed along the way: a failure the engine
did without leaves nothing behind, a failed result it ignored is raised, an
ordinary failure that the engine's TypeError replaces becomes that
TypeError's context, and exceptions that are no ordinary conversion failure
(anything that is not an Exception, and MemoryError) are never set aside,
cleared as stale or replaced: the routine that meets one fails at once,
later routines of the call fail at once without running Python code, and
callMethod raises it unchanged whatever the engine then does. Neither a call
nested in a conversion nor another thread's call changes the outcome of the
call around it."""

import json
import sys
import time

import pytest

from build_support import MODULE_NAMES, lay_out, run_python
from routine_cases import ARGUMENT_ROUTINES, BadBool, FloatRaises, breaking_generator, float_takes_index, read
from switching_threads import run_switching

needs_index_fallback = pytest.mark.skipif(not float_takes_index(),
                                         reason="this interpreter's float() does not fall back on __index__")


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


class Recorder:
    """A good number and text that notes every use of its conversions."""

    def __init__(self):
        self.used = []

    def __float__(self):
        self.used.append("__float__")
        return 7.5

    def __bool__(self):
        self.used.append("__bool__")
        return False

    def encode(self, encoding):
        self.used.append("encode")
        return b"0x10"


class IndexRaises:
    """A number through __index__ alone, which raises: read as one only where
    float() falls back on __index__."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


# Failures the engine did without


def stale(case, make, result, marks=()):
    """A row of a call whose routine failed, with the result it still gives."""
    return pytest.param(make, result, id=case, marks=marks)


STALE = [
    # toDouble fails (ValueError pending), then the engine succeeds anyway.
    stale("failRead with a result", lambda: ("failRead", "abc", 5), 5),
    stale("failRead without a result", lambda: ("failRead", "abc"), None),
    # toDouble fails, then toString runs as if nothing were pending.
    stale("number else text: text", lambda: ("numberElseText", "hello"), b"hello"),
    stale("number else text: number", lambda: ("numberElseText", "2.5"), 2.5),
    # The engine stores a result, then a reading fails and the engine still
    # reports success: the result is returned and the failure dropped.
    *[stale(f"readThen result, {routine}", lambda routine=routine: ("readThen", "result", routine, Fails()), 2.5)
      for routine in ARGUMENT_ROUTINES],
    stale("readThen result, toBool raising", lambda: ("readThen", "result", "toBool", BadBool()), 2.5),
    stale("readThen result, ValueError from __float__",
          lambda: ("readThen", "result", "toDouble", FloatRaises(ValueError("ordinary"))), 2.5),
    stale("readThen result, LookupError from __next__",
          lambda: ("readThen", "result", "toDoubleArray", breaking_generator([1.0, 2.0], LookupError("ordinary"))),
          2.5),
    stale("readThen result, ArithmeticError from __index__",
          lambda: ("readThen", "result", "toDouble", IndexRaises(ArithmeticError("ordinary"))), 2.5,
          marks=needs_index_fallback),
    # A fromString of invalid UTF-8 fails (pinned build) and is dropped.
    stale("result stored after a failed one", lambda: ("badTextThenResult",), 7),
]


@pytest.mark.architecture
@pytest.mark.parametrize("make, result", STALE)
def test_a_failure_the_engine_did_without_leaves_nothing_pending(call, make, result):
    assert call(*make()) == result
    assert sys.exc_info() == (None, None, None)
    assert call("identity") == "engine-a"


@pytest.mark.architecture
@pytest.mark.parametrize(
    "routine, value",
    [
        ("toDouble", "2.5"),
        ("toInt", "0x1F"),
        ("toInt", "nope"),
        ("toBool", [1]),
        ("toString", "text"),
        ("toString", 1),
        ("toDoubleArray", [1, "2"]),
        ("toStringArray", ["a", ""]),
    ],
)
def test_a_reading_after_a_failed_one_behaves_as_if_nothing_were_pending(call, routine, value):
    rc, error, delivered = call("readAfterFailure", routine, value)
    assert (rc, type(error) if error else None, delivered) == read(call, routine, value)


ORDINARY = [
    (ValueError, FloatRaises, "toDouble"),
    (LookupError, lambda e: breaking_generator([1.0, 2.0], e), "toDoubleArray"),
    pytest.param(ArithmeticError, IndexRaises, "toDouble", marks=needs_index_fallback),
]


@pytest.mark.parametrize("kind, make, routine", ORDINARY)
def test_an_ordinary_failure_is_stale_for_the_next_reading(call, kind, make, routine):
    second = Recorder()
    assert call("readThen", "retry", routine, make(kind("ordinary")), second) == 7.5
    assert second.used == ["__float__"]


@pytest.mark.architecture
def test_result_routine_failure_without_result_raises_its_exception(mod, call):
    if mod.__name__ == "pyplotvane32":
        with pytest.raises(UnicodeDecodeError):
            call("makeDiscard", "fromString", b"a\xff")
    else:
        assert call("makeDiscard", "fromString", b"a\xff") is None  # replaced, not failed


# The engine's failure and what it replaces


@pytest.mark.parametrize("kind, make, routine", ORDINARY)
def test_an_ordinary_failure_becomes_the_context_of_the_engines_type_error(call, kind, make, routine):
    error = kind("the reason")
    with pytest.raises(TypeError) as raised:
        call("readThen", "fail", routine, make(error))
    assert raised.value.args == ("reading failed",)
    assert raised.value.__context__ is error
    assert raised.value.__context__.__traceback__ is not None


def test_the_float_conversions_reason_is_kept(call):
    with pytest.raises(TypeError) as raised:
        call("readThen", "fail", "toDouble", "x")
    context = raised.value.__context__
    assert (type(context), context.args) == (ValueError, ("could not convert string to float: 'x'",))


def test_a_failure_with_nothing_pending_has_no_context(call):
    with pytest.raises(TypeError) as raised:
        call("fail", "plain")
    assert raised.value.__context__ is None


def test_a_failure_replaces_the_exception_a_failed_reading_left(call):
    # The engine's toString of the integer fails (AttributeError pending).
    with pytest.raises(TypeError) as raised:
        call("fail", 1)
    assert raised.value.args == ("fail needs a text",)


# Exceptions that propagate


# (id, the exception, maker of an argument that raises it, routine reading it)
PROPAGATING = [
    ("KeyboardInterrupt from __next__", KeyboardInterrupt, lambda e: breaking_generator([1.0, 2.0], e),
     "toDoubleArray"),
    ("GeneratorExit from __next__", GeneratorExit, lambda e: breaking_generator([1.0, 2.0], e), "toIntArray"),
    ("SystemExit from __float__", SystemExit, FloatRaises, "toDouble"),
    ("SystemExit from __float__, toInt", SystemExit, FloatRaises, "toInt"),
    ("MemoryError from __index__", MemoryError, IndexRaises, "toInt", needs_index_fallback),
    ("MemoryError from __index__, toDouble", MemoryError, IndexRaises, "toDouble", needs_index_fallback),
    ("MemoryError from __float__ in a list", MemoryError, lambda e: [1.0, FloatRaises(e)], "toDoubleArray"),
]
propagating = pytest.mark.parametrize(
    "kind, make, routine",
    [pytest.param(*case[1:4], id=case[0], marks=case[4:]) for case in PROPAGATING])


@propagating
def test_the_routine_that_meets_it_fails_with_it_pending(call, kind, make, routine):
    error = kind("raised")
    assert read(call, routine, make(error)) == (0, kind, None)


@pytest.mark.parametrize(
    "next_step",
    [
        "retry",  # a second reading, which fails at once, then success
        "fail",  # an engine failure, which does not replace it
        "result",  # success with a result stored before, which is released
    ],
)
@propagating
def test_the_call_raises_it_unchanged_whatever_the_engine_does_next(call, kind, make, routine, next_step):
    error, second = kind("raised"), Recorder()
    with pytest.raises(kind) as raised:
        call("readThen", next_step, routine, make(error), second)
    assert raised.value is error
    assert second.used == []  # no Python code ran after it


def test_to_int_does_not_go_on_to_the_text(call):
    class ExitsButEncodes(Recorder):
        def __float__(self):
            raise SystemExit(3)

    obj = ExitsButEncodes()
    assert read(call, "toInt", obj) == (0, SystemExit, None)
    assert obj.used == []


# What each routine does when entered with such an exception pending.
AFTER = [
    ("toDouble", (0, SystemExit, None)),
    ("toInt", (0, SystemExit, None)),
    ("toBool", (1, SystemExit, 1)),  # as a truth test that raised
    ("toString", (0, SystemExit, None)),
    ("toStringArray", (0, SystemExit, None)),
    ("toDoubleArray", (0, SystemExit, None)),
    ("toIntArray", (0, SystemExit, None)),
]


def read_after(call, routine, obj, first):
    rc, error, value = call("readAfterFailure", routine, obj, first)
    return rc, type(error) if error is not None else None, value


@pytest.mark.parametrize("routine, outcome", AFTER)
def test_an_argument_routine_entered_with_it_pending_fails_at_once(call, routine, outcome):
    obj = Recorder()
    assert read_after(call, routine, obj, FloatRaises(SystemExit(1))) == outcome
    assert obj.used == []


@pytest.mark.parametrize(
    "routine, params",
    [("fromDouble", (2.5,)), ("fromInt", (5,)), ("fromBool", (1,)), ("fromString", (b"text",)),
     ("fromBytes", (b"ab",)), ("fromDoubleArray", ([1.5],))],
)
def test_a_result_routine_entered_with_it_pending_makes_nothing(call, routine, params):
    rc, made, is_null, error = call("makeAfterFailure", routine, FloatRaises(KeyboardInterrupt()), *params)
    assert (rc, made, is_null, type(error)) == (1, None, True, KeyboardInterrupt)


@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, MemoryError])
def test_a_failed_truth_test_still_counts_as_true_and_is_raised(call, kind):
    class Truthless:
        def __bool__(self):
            raise kind("truth")

    assert read(call, "toBool", Truthless()) == (1, kind, 1)
    with pytest.raises(kind):
        call("readThen", "retry", "toBool", Truthless(), Recorder())


# The module's own failed allocations, through the fault-injecting build.
ALLOCATION_SCRIPT = """
import ctypes, json, {name} as m
hook = ctypes.CDLL(m.__file__).plotvaneFailAllocationsAfter
hook.argtypes = [ctypes.c_long]
class Recorder:
    used = 0
    def __float__(self):
        Recorder.used += 1
        return 7.5
outcomes = []
for next_step in ("retry", "fail", "result"):
    second = Recorder()
    hook(3)  # after the engine's own three names
    try:
        outcome = m.callMethod("readThen", next_step, "toString", "abc", second)
    except BaseException as error:
        outcome = type(error).__name__
    hook(-1)
    outcomes.append([next_step, outcome, Recorder.used])
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_a_failed_allocation_of_the_module_is_raised_unchanged(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    done = run_python(ALLOCATION_SCRIPT.format(name=name), cwd=folder)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [["retry", "MemoryError", 0], ["fail", "MemoryError", 0],
                                       ["result", "MemoryError", 0]]


# Calls nested in a conversion


def inner_calls(call, stable_abi):
    """Runs inner calls of every outcome and returns whether each was right:
    a success, a nested reading, an engine failure, a result routine that
    fails, a result stored after a failed one, and a stale failure."""
    identified = call("identity") == "engine-a"
    nested = call("read", "toStringArray", ["in", "ner"]) == (
        1, None, ([(b"in", False), (b"ner", False)], 2, False))
    try:
        call("fail", "inner")
        failed = False
    except TypeError as error:
        failed = error.args == ("inner",)
    try:
        outcome = call("makeDiscard", "fromString", b"b\xfe")
        refused = stable_abi and outcome is None
    except UnicodeDecodeError as error:
        refused = not stable_abi and error.object == b"b\xfe"
    return [identified, nested, failed, refused, call("badTextThenResult") == 7, call("failRead", "abc", 5) == 5]


ALL_RIGHT = [True] * 6

REENTRY_SITES = [
    # (routine, method that calls again, maker of its good value, other methods, outcome)
    ("toDouble", "__float__", lambda: 2.0, {}, (1, None, 2.0)),
    ("toDouble", "__index__", lambda: 3, {}, (1, None, 3.0)),
    ("toBool", "__bool__", lambda: True, {}, (1, None, 1)),
    ("toString", "encode", lambda: b"ok", {}, (1, None, (b"ok", False))),
    ("toDoubleArray", "__iter__", lambda: iter([1.0, 2.0]), {}, (1, None, ([1.0, 2.0], 2, False))),
    ("toBool", "__len__", lambda: 2, {}, (1, None, 1)),
    ("toStringArray", "__getitem__", lambda: "ab", {}, (1, None, ([(b"ab", False)] * 2, 2, False))),
    ("toIntArray", "__getitem__", lambda: 5, {}, (1, None, ([5, 5], 2, False))),
]


@pytest.mark.architecture
@pytest.mark.parametrize("routine, method, good, others, outcome", REENTRY_SITES,
                         ids=[f"{site[0]}-{site[1]}" for site in REENTRY_SITES])
def test_a_call_from_inside_a_conversion_leaves_the_outer_call_alone(mod, call, routine, method, good,
                                                                    others, outcome):
    if method == "__index__" and not float_takes_index():
        pytest.skip("this interpreter's float() does not fall back on __index__")
    seen = []
    stable_abi = mod.__name__ == "pyplotvane3x"

    def calling_again(self, *args):
        if method == "__getitem__" and args[0] >= 2:
            raise IndexError(args[0])  # iterating it ends after two items
        seen.append(inner_calls(call, stable_abi))
        return good()

    obj = type("Reentrant", (), {method: calling_again, **others})()
    assert read(call, routine, obj) == outcome
    assert seen and all(checks == ALL_RIGHT for checks in seen)


def test_deeply_nested_calls_each_get_their_own_value(call):
    class Nested:
        def __init__(self, depth):
            self.depth = depth

        def __float__(self):
            if self.depth == 0:
                return 0.0
            rc, error, value = call("read", "toDouble", Nested(self.depth - 1))
            return value + 1.0

    assert read(call, "toDouble", Nested(40)) == (1, None, 40.0)


def test_an_outer_result_failure_survives_inner_calls(mod, call):
    # The engine's fromString fails first (pinned build), then a reading runs
    # inner calls that fail in their own ways, then it reports success.
    stable_abi = mod.__name__ == "pyplotvane3x"
    seen = []

    class Inner:
        def __float__(self):
            seen.append(inner_calls(call, stable_abi))
            seen.append(call("badTextThenResult") == 7)
            return 1.0

    if stable_abi:
        assert call("badTextThenRead", Inner()) is None
    else:
        with pytest.raises(UnicodeDecodeError) as raised:
            call("badTextThenRead", Inner())
        assert raised.value.object == b"a\xff"  # the outer call's text, not an inner one's
    assert seen == [ALL_RIGHT, True]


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


@pytest.mark.parametrize("method", OUTER_CALLS)
@pytest.mark.parametrize("value", VALUES, ids=lambda v: type(v).__name__)
def test_nested_calls_inside_a_conversion_leave_the_outer_outcome_alone(mod, call, method, value):
    stable_abi = mod.__name__ == "pyplotvane3x"
    alone = outcome(call, *outer_args(method, value, lambda: None))
    nested = outcome(call, *outer_args(method, value, lambda: inner_calls(call, stable_abi)))
    assert nested == alone


# Threads calling at once


class Yielding:
    """A number whose conversion lets other threads run."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        time.sleep(0)
        return float(self.value)


THREADS = 8
ROUNDS = 150


def one_round(call, stable_abi, thread, round_number):
    """Calls of every kind with values of this thread and round; returns what was wrong."""
    base = thread * 1000 + round_number
    wrong = []
    values = [Yielding(base + k) for k in range(4)]
    if read(call, "toDoubleArray", values) != (1, None, ([float(base + k) for k in range(4)], 4, False)):
        wrong.append("toDoubleArray")
    texts = [f"t{base}-{k}" for k in range(3)]
    if read(call, "toStringArray", texts) != (1, None, ([(t.encode(), False) for t in texts], 3, False)):
        wrong.append("toStringArray")
    if call("numberElseText", f"{base}.5") != base + 0.5:
        wrong.append("numberElseText")
    for method in ("badTextThenRead", "readThenBadText"):  # a result failure before or after a switch
        try:
            outcome = call(method, Yielding(base))
            if not stable_abi or outcome is not None:
                wrong.append(method)
        except UnicodeDecodeError:
            if stable_abi:
                wrong.append(method)
    if call("badTextThenResult") != 7:
        wrong.append("badTextThenResult")
    return wrong


def test_threads_calling_at_once_each_get_their_own_results(mod, call):
    stable_abi = mod.__name__ == "pyplotvane3x"
    problems, finished = [], []

    def worker(thread):
        for round_number in range(ROUNDS):
            problems.extend(one_round(call, stable_abi, thread, round_number))
        finished.append(thread)

    run_switching(worker, range(THREADS))
    assert sorted(finished) == list(range(THREADS))
    assert problems == []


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
