"""callMethod and applyMethod: what the engine sees, the table it is given
and what it does when misused, and how the engine's return code and message
become a result or an exception."""

import struct

import pytest

from routine_cases import ARGUMENT_ROUTINES, ARRAY_ROUTINES

pytestmark = pytest.mark.architecture


def test_no_arguments_reach_the_engine_as_count_0_and_null(call):
    # The stand-in fails with a different text if the handle array is not null.
    with pytest.raises(TypeError, match=r"^no method name$"):
        call()


@pytest.mark.parametrize("extra", [0, 1, 5, 15, 16, 40])
def test_engine_sees_every_argument_in_order(call, extra):
    values = [object() for _ in range(extra)]
    seen = call("args", *values)
    assert len(seen) == extra + 1
    assert all(a is b for a, b in zip(seen[1:], values))
    assert call("count", *values) == extra + 1


def test_success_without_result_is_none(call):
    assert call("none") is None


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("fail", ("exactly this\n",), "exactly this\n"),
        ("fail", ("",), ""),
        ("noTerminator", (), "A" * 1023),  # the last byte is forced to a terminator
        ("badUtf8Message", (), "bad \ufffd\ufffd message"),
        ("failWithResult", (), "failed with a result"),  # the stray result is dropped
    ],
)
def test_engine_failure_raises_type_error_with_its_message(call, method, args, message):
    with pytest.raises(TypeError) as raised:
        call(method, *args)
    assert raised.value.args == (message,)


@pytest.mark.parametrize("code", [1, 2, -1, 2**31 - 1, -(2**31)])
def test_any_nonzero_return_is_success(call, code):
    assert call("returnCode", code) is None


def test_a_zero_return_is_failure_with_the_message(call):
    with pytest.raises(TypeError) as raised:
        call("returnCode", 0)
    assert raised.value.args == ("returned by returnCode",)


def test_table_is_the_same_on_every_call(call):
    first = call("table")
    for _ in range(99):
        assert call("table") == first
    # Native pointers: eight bytes on 64-bit targets, four on 32-bit ones.
    address, *slots = struct.unpack(f"{len(first) // struct.calcsize('P')}P", first)
    assert address != 0 and len(slots) == 17 and all(slots)
    assert slots[8] == slots[10]  # one release routine for both number arrays


@pytest.mark.parametrize("values", [[1.5, 2, 3], [], None])
def test_either_number_array_release_routine_releases_both_kinds(call, values):
    # The engine frees each array through the other kind's slot; the leak
    # checks' row of this call finds a block that either slot leaves behind.
    both = call("sum", "toDoubleArray", values) + call("sum", "toIntArray", values)
    assert call("releaseCrosswise", values) == both


@pytest.mark.parametrize("routine", ARGUMENT_ROUTINES)
def test_a_null_handle_fails_an_argument_routine_with_type_error(call, routine):
    rc, error = call("misuseRead", routine, "handle", [1.5])
    assert (rc, type(error)) == (0, TypeError)
    assert str(error) == f"{routine}() was given a null object handle"


NULL_STORAGE = [(routine, "storage") for routine in ARGUMENT_ROUTINES] + [
    (routine, misuse) for routine in ARRAY_ROUTINES for misuse in ("array", "count")]


@pytest.mark.parametrize("routine, misuse", NULL_STORAGE)
def test_a_null_place_to_store_fails_an_argument_routine_with_system_error(call, routine, misuse):
    rc, error = call("misuseRead", routine, misuse, [1.5])
    assert (rc, type(error)) == (0, SystemError)
    assert str(error) == f"{routine}() was given a null pointer to store its result"


def test_the_release_routines_accept_null(call):
    assert call("releaseNulls") is None


def test_keyword_arguments_are_refused(mod):
    with pytest.raises(TypeError):
        mod.callMethod("identity", key=1)
    with pytest.raises(TypeError):
        mod.applyMethod(max, (1, 2), key=1)


@pytest.mark.parametrize(
    "args, result",
    [
        ((max, (1, 2)), 2),
        ((lambda: "no args", ()), "no args"),
        ((max, (1, 2), "ignored"), 2),
    ],
)
def test_apply_method_calls_with_the_tuple(mod, args, result):
    assert mod.applyMethod(*args) == result


@pytest.mark.parametrize("args", [(), (max,), (max, [1, 2])])
def test_apply_method_refuses_bad_arguments(mod, args):
    with pytest.raises(TypeError):
        mod.applyMethod(*args)


def test_apply_method_propagates_the_callees_exception(mod):
    error = KeyError("x")

    def raiser():
        raise error

    with pytest.raises(KeyError) as raised:
        mod.applyMethod(raiser, ())
    assert raised.value is error
