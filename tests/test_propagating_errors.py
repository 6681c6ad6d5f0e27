"""Exceptions that are no ordinary conversion failure (anything that is not
an Exception, and MemoryError) are never set aside, cleared as stale or
replaced: the routine that meets one fails at once, later routines of the
call fail at once without running Python code, and callMethod raises it
unchanged whatever the engine then does. Every other exception that the
engine's TypeError replaces becomes that TypeError's context."""

import json

import pytest

from build_support import MODULE_NAMES, lay_out, run_python
from routine_cases import float_takes_index
from routine_cases import read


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


def raising_generator(error):
    yield 1.0
    yield 2.0
    raise error


class FloatRaises:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class IndexRaises:
    """A number through __index__ alone, which raises: read as one only where
    float() falls back on __index__."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


needs_index_fallback = pytest.mark.skipif(not float_takes_index(),
                                         reason="this interpreter's float() does not fall back on __index__")

# (id, the exception, maker of an argument that raises it, routine reading it)
PROPAGATING = [
    ("KeyboardInterrupt from __next__", KeyboardInterrupt, lambda e: raising_generator(e), "toDoubleArray"),
    ("GeneratorExit from __next__", GeneratorExit, lambda e: raising_generator(e), "toIntArray"),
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


ORDINARY = [
    (ValueError, FloatRaises, "toDouble"),
    (LookupError, lambda e: raising_generator(e), "toDoubleArray"),
    pytest.param(ArithmeticError, IndexRaises, "toDouble", marks=needs_index_fallback),
]


@pytest.mark.parametrize("kind, make, routine", ORDINARY)
def test_an_ordinary_failure_is_stale_for_the_next_reading(call, kind, make, routine):
    second = Recorder()
    assert call("readThen", "retry", routine, make(kind("ordinary")), second) == 7.5
    assert second.used == ["__float__"]
    assert call("readThen", "result", routine, make(kind("ordinary"))) == 2.5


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


@pytest.mark.parametrize("routine, outcome", AFTER)
def test_an_argument_routine_entered_with_it_pending_fails_at_once(call, routine, outcome):
    obj = Recorder()
    assert read_after(call, routine, obj, FloatRaises(SystemExit(1))) == outcome
    assert obj.used == []


def read_after(call, routine, obj, first):
    rc, error, value = call("readAfterFailure", routine, obj, first)
    return rc, type(error) if error is not None else None, value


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
