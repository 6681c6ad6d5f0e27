"""Import scenarios, each in a fresh interpreter since the loader's state is
per process: where the engine is found, the loader's messages, retries and
the module object's contents."""

import errno
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import sys
from pathlib import Path

import pytest

from build_support import (ENGINE_FILE, MODULE_NAMES, ROOT, UNDER_WINE, WINDOWS, cut_short, lay_out,
                           library_file_name, run_python, search_path_env)

pytestmark = pytest.mark.architecture

# Imports the module and prints what happened as JSON: on failure also the
# ImportError's name and path and its cause, the system's account.
PROBE = """
import json, sys
try:
    import {name} as m
except ImportError as e:
    cause = e.__cause__
    print(json.dumps({{"error": e.args[0], "name": e.name, "path": e.path,
                      "suppressed": e.__suppress_context__, "cause": type(cause).__name__,
                      "code": getattr(cause, "winerror" if sys.platform == "win32" else "errno", None),
                      "reason": getattr(cause, "strerror", None), "shown": str(cause),
                      "notes": getattr(e, "__notes__", None)}}))
else:
    print(json.dumps({{"engine": m.callMethod("identity")}}))
"""

LOADING = re.compile(r'Error loading "(?P<path>.*)" \[error code = (?P<code>-?\d+)\]\n\Z')
BINDING = re.compile(r'Error binding to "runMethod" in "plotvane\.dll" \[error code = (?P<code>-?\d+)\]\n\Z')

# The codes of failed imports. On Windows a failed load shows the code of the
# bare-name attempt (ERROR_MOD_NOT_FOUND when nothing is on the search path),
# a missing entry point ERROR_PROC_NOT_FOUND; on POSIX the errno of the check
# of the file beside the module, and ENOSYS for a missing entry point.
if WINDOWS:
    NO_FILE = REFUSED = 126
    NO_ENTRY_POINT = 127
else:
    NO_FILE, REFUSED, NO_ENTRY_POINT = errno.ENOENT, errno.ENOEXEC, errno.ENOSYS


def import_outcome(name, folder, search_path=None):
    # Run from the folder above: Windows looks for a bare name in the working
    # directory too, before PATH.
    env = search_path_env(search_path) if search_path else {}
    done = run_python(PROBE.format(name=name), cwd=folder.parent, env_extra=env, path=folder)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(params=MODULE_NAMES)
def name(request):
    return request.param


@pytest.fixture
def search_dir(artifacts, tmp_path):
    """A folder on the library search path holding the other engine copy."""
    folder = tmp_path / "search"
    folder.mkdir()
    shutil.copy2(artifacts.engine("engine_b"), folder / ENGINE_FILE)
    return folder


@pytest.mark.parametrize(
    "beside, on_search_path, expected",
    [
        ("engine_a", False, "engine-a"),
        (None, True, "engine-b"),
        ("engine_a", True, "engine-a"),  # the copy beside the module wins
    ],
)
def test_engine_is_found(artifacts, tmp_path, search_dir, name, beside, on_search_path, expected):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=beside)
    outcome = import_outcome(name, folder, search_dir if on_search_path else None)
    assert outcome == {"engine": expected}


def test_no_engine_reports_the_path_beside_the_module(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    message = import_outcome(name, folder)["error"]
    match = LOADING.match(message)
    assert match, message
    assert match["path"] == str(folder / ENGINE_FILE)


@pytest.mark.parametrize("where", ["beside", "search path"])
def test_engine_without_entry_point_reports_binding(artifacts, tmp_path, name, where):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy2(artifacts.engine("no_entry"), (folder if where == "beside" else search) / ENGINE_FILE)
    message = import_outcome(name, folder, search)["error"]
    assert BINDING.match(message), message


def test_library_beside_without_entry_point_is_not_replaced(artifacts, tmp_path, search_dir, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine="no_entry")
    message = import_outcome(name, folder, search_dir)["error"]
    assert BINDING.match(message), message


# What lies beside the module and on the search path, and what the failed
# import must tell: its code, and words the system's account must contain
# (on POSIX the dynamic loader names a missing library or symbol; Windows
# only says that a module or a procedure could not be found).
DEPENDENCY = library_file_name("plotvane_dependency")
FAILURES = {
    "no engine": (None, None, "loading", NO_FILE, []),
    "a library it needs is missing": (
        "needs_dependency", None, "loading", REFUSED,
        ["a library it needs is missing"] if WINDOWS else [DEPENDENCY]),
    "a symbol it imports is missing": (
        "needs_dependency", "dependency_lacking", "loading", REFUSED, [] if WINDOWS else ["dependencyValue"]),
    "no entry point": ("no_entry", None, "binding", NO_ENTRY_POINT, ["runMethod"]),
}
STUBBED_IMPORTS = pytest.mark.skipif(
    UNDER_WINE, reason="Wine loads a library whose import is unresolved, binding a stub that aborts when "
                       "called, where Windows refuses the load")


@pytest.mark.parametrize("case", [pytest.param(case, marks=STUBBED_IMPORTS) if "symbol" in case else case
                                  for case in sorted(FAILURES)])
def test_a_failed_import_says_why(artifacts, tmp_path, name, case):
    beside, dependency, kind, code, words = FAILURES[case]
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=beside)
    search = tmp_path / "search"
    search.mkdir()
    if dependency:
        shutil.copy2(artifacts.dependency(dependency), search / artifacts.dependency(dependency).name)
    outcome = import_outcome(name, folder, search)
    engine_path = str(folder / ENGINE_FILE)
    match = (LOADING if kind == "loading" else BINDING).match(outcome["error"])
    assert match, outcome
    assert int(match["code"]) == code
    assert (outcome["name"], outcome["path"], outcome["suppressed"]) == (name, engine_path, True)
    assert outcome["code"] == code, outcome
    assert outcome["cause"] == ("FileNotFoundError" if code == errno.ENOENT and not WINDOWS else "OSError")
    # Each attempt's account in order, each saying where it was made: the file
    # beside, then the bare name.
    reason = outcome["reason"]
    assert reason.startswith(("beside the module: " if kind == "loading" else "") + engine_path + ":"), reason
    if kind == "loading":
        assert "; on the library search path: plotvane.dll: " in reason, reason
    assert all(word in reason for word in words), reason
    assert reason in outcome["shown"]


def test_a_plain_import_shows_the_reason_under_the_message(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine="needs_dependency")
    done = run_python(f"import {name}", cwd=folder.parent, path=folder)
    assert done.returncode == 1
    lines = done.stderr.splitlines()
    cause = next(i for i, line in enumerate(lines) if line.startswith(("FileNotFoundError:", "OSError:")))
    message = next(i for i, line in enumerate(lines) if line.startswith("ImportError: Error loading"))
    assert cause < message, done.stderr
    assert "direct cause" in done.stderr
    assert str(folder / ENGINE_FILE) in lines[cause]
    if not WINDOWS:
        assert DEPENDENCY in lines[cause]


def test_import_retried_after_the_engine_is_put_in_place(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    code = f"""
import shutil, sys
try:
    import {name}
except ImportError as e:
    print("first:", e.args[0].startswith("Error loading"))
shutil.copy2({str(artifacts.engine("engine_a"))!r}, {str(folder / ENGINE_FILE)!r})
import {name}
print("second:", {name}.callMethod("identity"))
"""
    done = run_python(code, cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["first: True", "second: engine-a"]


def standard_shared_library():
    """A standard extension module of this interpreter that is a shared
    library of its own (in lib-dynload), as (name, file), or None."""
    for entry in sys.path:
        folder = Path(entry)
        if folder.name == "lib-dynload" and folder.is_dir():
            for file in sorted(folder.iterdir()):
                if file.name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
                    return file.name.split(".")[0], file
    return None


def interpreter_loads_extensions_from(folder):
    """Whether a fresh interpreter loads a standard extension module copied
    into folder; True when no standard module here is a shared library."""
    found = standard_shared_library()
    if found is None:
        return True
    standard, origin = found
    copy = folder / origin.name
    shutil.copy2(str(origin), str(copy))
    done = run_python("import importlib.util as u\n"
                      f"u.module_from_spec(u.spec_from_file_location({standard!r}, {str(copy)!r}))", cwd=folder)
    copy.unlink()
    return done.returncode == 0


@pytest.mark.skipif(WINDOWS, reason="a Windows file name is UTF-16 and holds no lone surrogate; "
                                     "a name outside the ANSI code page is Windows' own case")
def test_message_with_a_path_that_is_not_utf8(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "dir\udcff", modules=[name], engine=None)
    if not interpreter_loads_extensions_from(folder):
        pytest.skip("this interpreter imports no extension module from a folder whose name is not UTF-8")
    message = import_outcome(name, folder)["error"]
    assert LOADING.match(message), message
    assert "dir\ufffd" in message


def ansi_form(path):
    """The path as the message shows it: on Windows in the ANSI code page, as
    the system converts it (a character outside the code page becomes a
    look-alike or "?"), read back as UTF-8; unchanged elsewhere."""
    if not WINDOWS:
        return str(path)
    import ctypes
    text = str(path)
    size = ctypes.windll.kernel32.WideCharToMultiByte(0, 0, text, -1, None, 0, None, None)
    ansi = ctypes.create_string_buffer(size)
    ctypes.windll.kernel32.WideCharToMultiByte(0, 0, text, -1, ansi, size, None, None)
    return ansi.value.decode("utf-8", "replace")


@pytest.mark.parametrize("folder_name", ["dir\u03a9", "\u65e5\u672c"])
def test_a_folder_outside_the_ansi_code_page(artifacts, tmp_path, search_dir, name, folder_name):
    # The copy beside the module is bound, not the one on the search path;
    # the path in the message is the ANSI form, the path attribute the real one.
    folder = lay_out(artifacts, tmp_path / folder_name, modules=[name], engine="engine_a")
    assert import_outcome(name, folder, search_dir) == {"engine": "engine-a"}
    (folder / ENGINE_FILE).unlink()
    outcome = import_outcome(name, folder)
    assert outcome["error"] == f'Error loading "{ansi_form(folder / ENGINE_FILE)}" [error code = {NO_FILE}]\n'
    assert outcome["path"] == str(folder / ENGINE_FILE)


STANDARD_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_module_object_contents(mod):
    own = [key for key in vars(mod) if key not in STANDARD_ATTRIBUTES]
    assert own == ["callMethod", "applyMethod", "major_ver", "minor_ver", "copyright", "id"]
    assert mod.__doc__ is None
    assert mod.callMethod.__doc__ is None and mod.applyMethod.__doc__ is None
    assert type(mod.major_ver) is int and mod.major_ver == 5
    assert type(mod.minor_ver) is int and mod.minor_ver == 0
    assert type(mod.id) is str and mod.id == mod.__name__
    assert type(mod.copyright) is str
    assert re.fullmatch("[ -~]+", mod.copyright)  # one line of printable ASCII
    assert "Copyright" in mod.copyright


# Odd files in the engine's place beside the module: each is refused as the
# loader refuses a file that is not a library, and the search path is tried
# as for a missing file. The check needs no mapping, so an import that would
# wait for a named pipe's writer or fault in a cut-short library ends.
def named_pipe(artifacts, target):
    os.mkfifo(str(target))


ODD_FILES = {"a named pipe": named_pipe,
             "a library cut short": lambda artifacts, target: cut_short(artifacts, target, 3000)}
POSIX_ONLY = pytest.mark.skipif(WINDOWS, reason="a POSIX loader's check")


@POSIX_ONLY
@pytest.mark.parametrize("odd", sorted(ODD_FILES))
@pytest.mark.parametrize("on_search_path", [False, True], ids=["nothing on the search path", "engine on the search path"])
def test_an_odd_file_beside_the_module_is_refused(artifacts, tmp_path, search_dir, name, odd, on_search_path):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    ODD_FILES[odd](artifacts, folder / ENGINE_FILE)
    outcome = import_outcome(name, folder, search_dir if on_search_path else tmp_path)
    if on_search_path:
        assert outcome == {"engine": "engine-b"}
        return
    match = LOADING.match(outcome["error"])
    assert match, outcome
    assert (match["path"], int(match["code"])) == (str(folder / ENGINE_FILE), REFUSED)
    assert (outcome["cause"], outcome["code"]) == ("OSError", REFUSED)
    assert str(folder / ENGINE_FILE) in outcome["reason"]


# Entry points that are not code: a data object, and a symbol typed as a
# function that lies in the data section, mapped without execute permission.
NOT_CODE = ["data_entry", "data_section_entry"]


@POSIX_ONLY
@pytest.mark.parametrize("engine", NOT_CODE)
@pytest.mark.parametrize("where", ["beside", "search path"])
def test_an_entry_point_that_is_data_is_not_bound(artifacts, tmp_path, name, where, engine):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy2(artifacts.engine(engine), (folder if where == "beside" else search) / ENGINE_FILE)
    outcome = import_outcome(name, folder, search)
    match = BINDING.match(outcome["error"])
    assert match, outcome
    assert int(match["code"]) == NO_ENTRY_POINT
    assert (outcome["cause"], outcome["code"]) == ("OSError", NO_ENTRY_POINT)
    assert "runMethod is not a function" in outcome["reason"]


@POSIX_ONLY
@pytest.mark.parametrize("where", ["beside", "search path"])
def test_an_entry_point_that_is_an_untyped_label_in_code_is_bound(artifacts, tmp_path, name, where):
    # An assembler's global label has no symbol type; it names code all the same.
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy2(artifacts.engine("label_entry"), (folder if where == "beside" else search) / ENGINE_FILE)
    assert import_outcome(name, folder, search) == {"engine": "engine-label"}


# Where the engine is looked for, what to do, and the page that says more:
# a page of the sources, which must exist.
ENGINE_PAGE = "docs/engine_search.md"
PAGE_NAMED = ENGINE_PAGE + ' ("How the engine is found")'


def where_to_look(beside):
    return ("plotvane.dll was looked for beside the module, as {}, then on the library search path; the "
            "current folder is never searched. Put the engine there, or its folder on the library search "
            "path. {} says how to get an engine.".format(beside, PAGE_NAMED))


def no_engine_here(library):
    return ("{} was loaded as plotvane.dll but has no runMethod function, so it is no plotvane engine; put an "
            "engine in its place. {} says how to get one.".format(library, PAGE_NAMED))


def test_the_page_that_the_note_names_exists():
    page = ROOT / ENGINE_PAGE
    assert page.is_file()
    assert page.read_text(encoding="utf-8").startswith("# How the engine is found\n")


def test_a_failed_load_notes_where_the_engine_is_looked_for(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    # An engine in the current folder is not found, and the note says so.
    shutil.copy2(artifacts.engine("engine_a"), folder.parent / ENGINE_FILE)
    outcome = import_outcome(name, folder)
    assert LOADING.match(outcome["error"]), outcome
    expected = [where_to_look(folder / ENGINE_FILE)]
    assert outcome["notes"] == (expected if sys.version_info >= (3, 11) else None)


def test_a_failed_binding_notes_which_library_is_no_engine(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine="no_entry")
    outcome = import_outcome(name, folder)
    assert BINDING.match(outcome["error"]), outcome
    expected = [no_engine_here(outcome["path"])]
    assert outcome["notes"] == (expected if sys.version_info >= (3, 11) else None)


@pytest.mark.skipif(WINDOWS, reason="Windows reports the code of the search, the last attempt, already")
def test_a_library_on_the_search_path_missing_a_dependency_is_not_reported_missing(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy2(artifacts.engine("needs_dependency"), search / ENGINE_FILE)
    outcome = import_outcome(name, folder, search)
    match = LOADING.match(outcome["error"])
    assert match, outcome
    # The message names the file beside the module, as ever; the cause tells
    # what went furthest: a library found and refused.
    assert (match["path"], int(match["code"])) == (str(folder / ENGINE_FILE), NO_FILE)
    assert (outcome["cause"], outcome["code"]) == ("OSError", REFUSED)
    beside, searched = outcome["reason"].split("; ")
    assert beside.startswith("beside the module: " + str(folder / ENGINE_FILE) + ":"), beside
    assert searched.startswith("on the library search path: plotvane.dll: "), searched
    assert DEPENDENCY in searched
