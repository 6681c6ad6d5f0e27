"""Calls that begin and end in any order on one thread: each call in a
greenlet of its own, which switches back to the scheduler from inside the
call's conversion, so that one call can end while another is still open.
Every order in which three calls can begin and end is run, with every mix of
outcomes, through the stand-in engine and the sample engine."""
import itertools
import os

import pytest
from greenlet import getcurrent, greenlet

import build_support

# greenlet switches stacks by copying them, unknown to the address sanitizer,
# whose record of which stack bytes are redzones then belongs to the stack
# switched away from: every switch into instrumented frames reads as an
# overflow. These calls are checked in the plain builds.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="greenlet's stack switching is unknown to the address sanitizer")

# Each greenlet is switched to twice: the first switch begins its call, which
# pauses inside its conversion; the second lets the call end.
ORDERS = sorted(set(itertools.permutations([0, 0, 1, 1, 2, 2])))
ORDINARY_CALLS = 1000


def run_in_order(order, calls):
    """Runs calls[i] in greenlet i, switching as order says; returns each
    call's ("value", result) or ("raised", exception)."""
    outcomes = {}

    def runner(index):
        def run():
            try:
                outcomes[index] = ("value", calls[index]())
            except BaseException as raised:  # an interrupt is an outcome here too
                outcomes[index] = ("raised", raised)
        return run

    greenlets = [greenlet(runner(index)) for index in range(len(calls))]
    for index in order:
        greenlets[index].switch()
    assert all(g.dead for g in greenlets)
    return [outcomes[index] for index in range(len(calls))]


def pause():
    """Switches back to the scheduler; returns once this greenlet is resumed."""
    getcurrent().parent.switch()


class PausingNumber:
    """A number whose conversion pauses its greenlet."""

    def __float__(self):
        pause()
        return 1.0


# Stand-in engine: a call of each kind, as (arguments maker, check of outcome).

def paused_items(last):
    """1.0, a pause inside the reading, then last: a number, a text, or an
    exception to raise."""
    yield 1.0
    pause()
    if isinstance(last, BaseException):
        raise last
    yield last


def standin_call(kind, interrupt):
    if kind == "ok":
        return ("sum", "toDoubleArray", paused_items(2.0))
    if kind == "failure":
        return ("sum", "toDoubleArray", paused_items("x"))
    if kind == "interrupt":
        return ("sum", "toDoubleArray", paused_items(interrupt))
    if kind == "result failure, pause":
        return ("badTextThenRead", PausingNumber())
    return ("readThenBadText", PausingNumber())  # a pause, then a result failure


def standin_expected(kind, interrupt, stable_abi):
    if kind == "ok":
        return ("value", 3.0)
    if kind == "failure":
        return ("raised", TypeError, "not an array of numbers")
    if kind == "interrupt":
        return ("raised", interrupt)
    # the text b"a\xff" as a result: decoded with replacement, or failing
    return ("value", None) if stable_abi else ("raised", UnicodeDecodeError, b"a\xff")


def matches(outcome, expected):
    """Whether a call's outcome is what its kind should give."""
    how, what = outcome
    if how != expected[0]:
        return False
    if how == "value":
        return what == expected[1]
    if isinstance(expected[1], BaseException):
        return what is expected[1]
    if not isinstance(what, expected[1]):
        return False
    detail = what.object if isinstance(what, UnicodeDecodeError) else str(what)
    return detail == expected[2]


STANDIN_KINDS = ["ok", "failure", "interrupt", "result failure, pause", "pause, result failure"]


@pytest.mark.parametrize("kinds", list(itertools.product(STANDIN_KINDS, repeat=3)), ids="/".join)
def test_standin_calls_end_in_any_order(mod, call, kinds):
    stable_abi = mod.__name__ == "pyplotvane3x"
    wrong = []
    for order in ORDERS:
        interrupts = [KeyboardInterrupt("call %d" % index) for index in range(3)]
        arguments = [standin_call(kind, interrupts[index]) for index, kind in enumerate(kinds)]
        outcomes = run_in_order(order, [lambda a=a: call(*a) for a in arguments])
        for index, kind in enumerate(kinds):
            if not matches(outcomes[index], standin_expected(kind, interrupts[index], stable_abi)):
                wrong.append((order, index, outcomes[index]))
    assert wrong == []
    assert_ordinary_calls_work(call)


def assert_ordinary_calls_work(call):
    """A thousand ordinary calls afterwards, each with its own outcome."""
    for number in range(ORDINARY_CALLS):
        assert call("sum", "toDoubleArray", [number, 0.5]) == number + 0.5
    with pytest.raises(TypeError, match="^not an array of numbers$"):
        call("sum", "toDoubleArray", [1, "x"])
    assert call("failRead", "abc", 5) == 5


# Sample engine


@pytest.fixture(scope="module")
def charted(artifacts, tmp_path_factory):
    """Both modules with the sample engine beside them."""
    return build_support.lay_out_with_sample_engine(artifacts, tmp_path_factory.mktemp("charted_greenlets"))


@pytest.fixture(scope="module", params=build_support.MODULE_NAMES)
def sample_call(request, charted):
    """callMethod of each deliverable loaded beside the sample engine, once."""
    return build_support.load_module_from(charted, request.param).callMethod


SAMPLE_KINDS = ["ok", "failure", "interrupt"]


@pytest.mark.parametrize("kinds", list(itertools.product(SAMPLE_KINDS, repeat=3)), ids="/".join)
def test_sample_engine_calls_end_in_any_order(sample_call, kinds):
    call = sample_call
    chart = call("createChart", 640, 400)
    wrong = []
    for order in ORDERS:
        interrupts = [KeyboardInterrupt("call %d" % index) for index in range(3)]
        lasts = {"ok": 2.0, "failure": "x", "interrupt": None}
        calls = []
        for index, kind in enumerate(kinds):
            last = interrupts[index] if kind == "interrupt" else lasts[kind]
            values = paused_items(last)
            calls.append(lambda v=values, i=index: call("addLine", chart, "s%d" % i, v))
        outcomes = run_in_order(order, calls)
        for index, kind in enumerate(kinds):
            how, what = outcomes[index]
            if kind == "ok":
                right = (how, what) == ("value", None)
            elif kind == "failure":
                right = isinstance(what, TypeError) and str(what).startswith("addLine: argument 4 (values)")
            else:
                right = what is interrupts[index]
            if not right:
                wrong.append((order, index, outcomes[index]))
    assert wrong == []
    for _ in range(ORDINARY_CALLS):
        assert call("addLine", chart, "t", [1.0, 2.0]) is None
    assert b"<svg" in call("render", chart)
    call("freeChart", chart)
