"""Hostile input, each case with its expected clear outcome: lengths that lie
or cannot be had, sequences changed while they are read, iterators that
break, conversions that call callMethod again, threads calling at once,
engines that misbehave, module paths at and beyond the path limit, and a file
in the engine's place that is no library."""

import errno
import json
import os
import shutil
import subprocess
import sys
import time

import pytest

from build_support import (ENGINE_FILE, MODULE_NAMES, WINDOWS, lay_out, module_file_name, run_python,
                           search_path_env)
from routine_cases import SHARED_EMPTY, ShrinkingSequence, float_takes_index
from routine_cases import read
from switching_threads import run_switching

ARRAY_ROUTINES = ["toStringArray", "toDoubleArray", "toIntArray"]


def with_length(length_behaviour):
    """A sequence of two items whose __len__ does length_behaviour()."""

    class Claimed:
        def __len__(self):
            return length_behaviour()

        def __getitem__(self, index):
            return ["1", "2"][index]

    return Claimed()


def raise_key_error():
    raise KeyError("length")


LENGTHS = [
    pytest.param(raise_key_error, KeyError, id="raises"),
    pytest.param(lambda: -1, ValueError, id="negative"),
    pytest.param(lambda: "2", TypeError, id="not-an-int"),
    pytest.param(lambda: 2**32, OverflowError, id="2**32"),  # 0 if cut to 32 bits
    pytest.param(lambda: 2**31 + 5, OverflowError, id="2**31+5"),
    pytest.param(lambda: sys.maxsize, OverflowError, id="maxsize"),
    pytest.param(lambda: 2**64, OverflowError, id="beyond-ssize_t"),
]


CLAIMED_ITEMS = {
    "toStringArray": ([(b"1", False), (b"2", False)], 2, False),
    "toDoubleArray": ([1.0, 2.0], 2, False),
    "toIntArray": ([1, 2], 2, False),
}


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize("length, error", LENGTHS)
def test_a_length_that_cannot_be_used_is_never_consulted_by_the_array_routines(call, routine, length,
                                                                               error):
    # The items are those that iteration gives, as list() collects them.
    assert read(call, routine, with_length(length)) == (1, None, CLAIMED_ITEMS[routine])


@pytest.mark.parametrize("length, error", LENGTHS)
def test_a_length_that_cannot_be_used_makes_the_truth_test_fail_as_true(call, length, error):
    truth = (1, None, 1) if error is OverflowError and length() <= sys.maxsize else (1, error, 1)
    assert read(call, "toBool", with_length(length)) == truth


class Hook:
    """An item that runs effect(list) in its conversion (__float__ or encode)
    and then converts as value."""

    def __init__(self, value, effect):
        self.value, self.effect, self.owner = value, effect, None

    def __float__(self):
        self.effect(self.owner)
        return float(self.value)

    def encode(self, encoding):
        self.effect(self.owner)
        return str(self.value).encode(encoding)


def hooked(first, rest, effect):
    """An exact list whose first item runs effect on the list when converted."""
    hook = Hook(first, effect)
    items = [hook] + list(rest)
    hook.owner = items
    return items


def remove_self(items):
    items[0] = None  # the list held the only other reference to the item


SEQUENCE_CHANGES = [
    # (effect on the list, outcome per routine kind: numbers, texts)
    pytest.param(list.clear, (0, IndexError, None), (0, IndexError, None), id="cleared"),
    pytest.param(lambda items: items.append(9), (1, None, ([1.0, 2.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"2", False), (b"3", False)], 3, False)),
                 id="grows: the measured count is read"),
    pytest.param(lambda items: items.__setitem__(1, "7"), (1, None, ([1.0, 7.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"7", False), (b"3", False)], 3, False)),
                 id="next item replaced: read afresh"),
    pytest.param(remove_self, (1, None, ([1.0, 2.0, 3.0], 3, False)),
                 (1, None, ([(b"1", False), (b"2", False), (b"3", False)], 3, False)),
                 id="item drops itself"),
]


@pytest.mark.parametrize("effect, numbers, texts", SEQUENCE_CHANGES)
@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_a_list_changed_while_it_is_read(call, routine, effect, numbers, texts):
    rest = ["2", "3"] if routine == "toStringArray" else [2, 3.0]
    expected = texts if routine == "toStringArray" else numbers
    if routine == "toIntArray" and expected[0] == 1:
        expected = (1, None, ([int(v) for v in expected[2][0]], 3, False))
    assert read(call, routine, hooked(1, rest, effect)) == expected


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_a_sequence_that_shrinks_as_it_is_read_gives_what_its_iteration_gives(call, routine):
    # Item 0, then item 1 of the three left; then item 2 of two ends it.
    assert read(call, routine, ShrinkingSequence(["1", "2", "3", "4"])) == (1, None, CLAIMED_ITEMS[routine])


def breaking_generator(items, error):
    yield from items
    raise error


def generator_stop_is_an_error():
    """Whether this interpreter turns a StopIteration raised inside a
    generator into RuntimeError (always from 3.7 on)."""
    try:
        list(breaking_generator([], StopIteration()))
    except RuntimeError:
        return True
    return False


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
@pytest.mark.parametrize(
    "error, pending",
    [
        (LookupError("broke"), LookupError),
        (KeyboardInterrupt(), KeyboardInterrupt),  # not an Exception, still only pending
        (StopIteration(), RuntimeError),  # a generator's StopIteration becomes RuntimeError
    ],
)
def test_an_iterator_that_raises_after_several_items(call, routine, error, pending):
    if pending is RuntimeError and not generator_stop_is_an_error():
        pytest.skip("this interpreter ends a generator quietly at a StopIteration raised inside it")
    items = ["1", "2", "3", "4", "5"]
    assert read(call, routine, breaking_generator(items, error)) == (0, pending, None)


@pytest.mark.parametrize("routine", ARRAY_ROUTINES)
def test_an_iterator_request_that_returns_no_iterator(call, routine):
    class NoIterator:
        def __iter__(self):
            return 5

    assert read(call, routine, NoIterator()) == (0, TypeError, None)


# Re-entrancy: a conversion calls callMethod again.


def inner_calls(call, stable_abi):
    """Runs inner calls of every outcome and returns whether each was right:
    a nested reading, an engine failure and a result routine that fails."""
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
    return [nested, failed, refused]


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
    assert seen and all(checks == [True, True, True] for checks in seen)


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
    assert seen == [[True, True, True], True]


# Threads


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


# Engines that misbehave


@pytest.mark.parametrize("code", [1, 2, -1, 2**31 - 1, -(2**31)])
def test_any_nonzero_return_is_success(call, code):
    assert call("returnCode", code) is None


def test_a_zero_return_is_failure_with_the_message(call):
    with pytest.raises(TypeError) as raised:
        call("returnCode", 0)
    assert raised.value.args == ("returned by returnCode",)


def test_a_result_stored_after_a_failed_one_is_returned(call):
    assert call("badTextThenResult") == 7
    assert call("identity") == "engine-a"  # nothing left pending


def test_a_failure_replaces_the_exception_a_failed_reading_left(call):
    # The engine's toString of the integer fails (AttributeError pending).
    with pytest.raises(TypeError) as raised:
        call("fail", 1)
    assert raised.value.args == ("fail needs a text",)


# Engines that misuse the table

ARGUMENT_ROUTINES = ["toDouble", "toInt", "toBool", "toString"] + ARRAY_ROUTINES
RESULT_ROUTINES = ["fromDouble", "fromInt", "fromBool", "fromString", "fromBytes", "fromDoubleArray"]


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


def test_the_release_routines_accept_null(call):
    assert call("releaseNulls") is None


# Module paths at and beyond the path limit

PATH_MAX = None if WINDOWS else os.pathconf("/", "PC_PATH_MAX")
posix_path_limit = pytest.mark.skipif(
    WINDOWS, reason="builds paths beyond PATH_MAX through POSIX directory descriptors; Windows' MAX_PATH "
                    "cases run in the Win32 layer checks (tests/windows/run_checks.sh)")


def components(root_length, total):
    """Directory names that lengthen a path of root_length characters to
    total, each step short enough for any call."""
    names, remaining = [], total - root_length
    while remaining > 0:
        step = min(201, remaining)
        if remaining - step == 1:
            step -= 1  # a last step needs a separator and a name
        names.append("d" * (step - 1))
        remaining -= step
    return names


def deep_layout(root, total, files):
    """Makes root/<names> of total characters through relative steps and
    copies files (name -> source) into it; returns the names."""
    names = components(len(str(root)), total)
    folder = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names:
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        for name, source in files.items():
            target = os.open(name, os.O_WRONLY | os.O_CREAT, 0o755, dir_fd=folder)
            with open(source, "rb") as data:
                os.write(target, data.read())
            os.close(target)
    finally:
        os.close(folder)
    return names


# Walks down by relative steps, then imports the module by its absolute path
# or by a relative one (which the finder would make absolute, so its ModuleSpec is
# made here), and prints the outcome as JSON.
DEEP_PROBE = """
import importlib.machinery, importlib.util, json, os
for name in {names!r}:
    os.chdir(name)
path = os.path.abspath({file!r}) if {absolute!r} else "./" + {file!r}
loader = importlib.machinery.ExtensionFileLoader({module!r}, path)
spec = importlib.machinery.ModuleSpec({module!r}, loader, origin=path)
try:
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
except ImportError as e:
    print(json.dumps({{"error": e.args[0]}}))
else:
    print(json.dumps({{"engine": module.callMethod("identity")}}))
"""


def deep_import(artifacts, tmp_path, module, module_path_length, absolute, search_path=None):
    file = module_file_name(module)
    engine = artifacts.engine("engine_a")
    names = deep_layout(tmp_path, module_path_length - 1 - len(file),
                        {file: artifacts.module(module), ENGINE_FILE: engine})
    code = DEEP_PROBE.format(names=names, file=file, module=module, absolute=absolute)
    env = search_path_env(search_path) if search_path else {}
    done = run_python(code, cwd=tmp_path, env_extra=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@posix_path_limit
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_module_path_just_below_the_limit_finds_the_engine_beside_it(artifacts, tmp_path, module):
    assert deep_import(artifacts, tmp_path, module, PATH_MAX - 1, absolute=True) == {"engine": "engine-a"}


BARE_NAME_FAILURE = 'Error loading "plotvane.dll" [error code = '


# Opens a library by a relative path from a working directory longer than
# PATH_MAX, which some C libraries' loaders cannot do: they deadlock in getcwd.
DEEP_DLOPEN_PROBE = """
import ctypes, os
for name in {names!r}:
    os.chdir(name)
ctypes.CDLL("./" + {file!r})
"""
DEEP_DLOPEN_SECONDS = 30


@pytest.fixture(scope="session")
def deep_dlopen_hangs(artifacts, tmp_path_factory):
    """Whether a dlopen of a library, any library, from a working directory
    far past PATH_MAX never returns on this system (tried once, in a child)."""
    if WINDOWS:
        return False
    root = tmp_path_factory.mktemp("deep-dlopen-probe")
    file = "probe.so"
    names = deep_layout(root, PATH_MAX + 300 - 1 - len(file), {file: artifacts.engine("engine_a")})
    try:
        subprocess.run([sys.executable, "-c", DEEP_DLOPEN_PROBE.format(names=names, file=file)], cwd=str(root),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=DEEP_DLOPEN_SECONDS)
    except subprocess.TimeoutExpired:
        return True
    return False


@posix_path_limit
@pytest.mark.parametrize("module", MODULE_NAMES)
@pytest.mark.parametrize("beyond", [0, 1, 300], ids=["at", "one-past", "far-past"])
@pytest.mark.parametrize("on_search_path", [False, True], ids=["alone", "engine-on-search-path"])
def test_a_module_path_at_or_beyond_the_limit_falls_back_on_the_bare_name(
        artifacts, deep_dlopen_hangs, tmp_path, module, beyond, on_search_path):
    if beyond > 1 and deep_dlopen_hangs:
        pytest.skip("this system's loader deadlocks in getcwd when it opens any library from a working "
                    "directory longer than PATH_MAX")
    # Loaded by a relative path, the module cannot have its whole absolute
    # path: it looks for the engine by its bare name only.
    search = None
    if on_search_path:
        search = tmp_path / "search"
        search.mkdir()
        shutil.copy2(artifacts.engine("engine_b"), search / ENGINE_FILE)
    root = tmp_path / "deep"
    root.mkdir()
    outcome = deep_import(artifacts, root, module, PATH_MAX + beyond, absolute=False, search_path=search)
    if on_search_path:
        assert outcome == {"engine": "engine-b"}
    else:
        assert outcome["error"] == BARE_NAME_FAILURE + f"{errno.ENOENT}]\n"  # none in the search order


def truncated_engine(artifacts, target):
    target.write_bytes(artifacts.engine("engine_a").read_bytes()[:64])


NOT_A_LIBRARY = {
    "text": lambda artifacts, target: target.write_text("not a library\n"),
    "empty": lambda artifacts, target: target.write_bytes(b""),
    "truncated library": truncated_engine,
    "directory": lambda artifacts, target: target.mkdir(),
}
# The code each shows: on POSIX the check of the file beside the module (a
# file that opens but does not load, or a folder); on Windows the bare-name
# attempt's, which found nothing.
NOT_A_LIBRARY_CODE = {kind: 126 if WINDOWS else errno.ENOEXEC for kind in NOT_A_LIBRARY}
NOT_A_LIBRARY_CODE["directory"] = 126 if WINDOWS else errno.EISDIR


@pytest.mark.parametrize("module", MODULE_NAMES)
@pytest.mark.parametrize("kind", sorted(NOT_A_LIBRARY))
@pytest.mark.parametrize("on_search_path", [False, True], ids=["alone", "engine-on-search-path"])
def test_something_else_named_like_the_engine_beside_the_module(artifacts, tmp_path, module, kind,
                                                                 on_search_path):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[module], engine=None)
    NOT_A_LIBRARY[kind](artifacts, folder / ENGINE_FILE)
    env = {}
    if on_search_path:
        search = tmp_path / "search"
        search.mkdir()
        shutil.copy2(artifacts.engine("engine_b"), search / ENGINE_FILE)
        env.update(search_path_env(search))
    code = f"""
import json
try:
    import {module} as m
except ImportError as e:
    print(json.dumps({{"error": e.args[0]}}))
else:
    print(json.dumps({{"engine": m.callMethod("identity")}}))
"""
    # Not from the module's folder: Windows looks for a bare name in the
    # working directory too, before PATH.
    done = run_python(code, cwd=tmp_path, env_extra=env, path=folder)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    if on_search_path:
        assert outcome == {"engine": "engine-b"}  # the copy beside failed to load: the bare name
    else:
        code = NOT_A_LIBRARY_CODE[kind]
        assert outcome["error"] == f'Error loading "{folder / ENGINE_FILE}" [error code = {code}]\n'

