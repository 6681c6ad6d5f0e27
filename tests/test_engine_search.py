"""Where Windows finds the engine: beside the module with the libraries it
ships beside it, else by bare name in the system's search order less the
current folder: the folders given to os.add_dll_directory, the
application's and the system folders, then PATH's absolute entries. Each
case in a fresh interpreter, started in a folder of its own."""

import json
import os
import re
import shutil

import pytest

from build_support import ENGINE_FILE, MODULE_NAMES, WINDOWS, cut_short, lay_out, run_python

pytestmark = pytest.mark.skipif(not WINDOWS, reason="the Windows search order and os.add_dll_directory")

# Imports the module after adding the given folders with os.add_dll_directory;
# prints the bound engine's identity, or the failure and its cause.
PROBE = """
import json, os
added = [os.add_dll_directory(folder) for folder in {added!r}]
try:
    import {name} as m
except ImportError as e:
    cause = e.__cause__
    print(json.dumps({{"error": e.args[0], "code": getattr(cause, "winerror", None),
                      "reason": getattr(cause, "strerror", None)}}))
else:
    print(json.dumps({{"engine": m.callMethod("identity")}}))
"""

LOADING = re.compile(r'Error loading "(?P<path>.*)" \[error code = (?P<code>\d+)\]\n\Z')
BINDING = 'Error binding to "runMethod" in "plotvane.dll" [error code = 127]\n'
NOT_FOUND = 126  # ERROR_MOD_NOT_FOUND
# What the bare-name attempt says when no folder of its search held the engine.
SEARCHED = "(the current folder is never searched)"

# The places of a case: beside the module, the current folder, a folder on
# PATH, a folder given to os.add_dll_directory, and PATH's relative entry
# "relative", a folder in the current one.
PLACES = ("beside", "current", "path", "added", "relative")
# What a place may hold: a stand-in engine, or the engine that needs a
# library of its own with ("with its dll") or without it, or that library alone.
OWN_DLL = "with its dll"
DLL_ONLY = "its dll alone"
NEEDS_DLL = "needs_dependency"
# The identities the engines return; the engine that needs a library returns
# that library's value from every call.
BOUND_A, BOUND_B, BOUND_OWN = "engine-a", "engine-b", 42

CASES = {
    "in the current folder only": ({"current": "engine_a"}, ("refused", NOT_FOUND, [SEARCHED])),
    "planted in the current folder, the real one on PATH": (
        {"current": "engine_a", "path": "engine_b"}, BOUND_B),
    "beside the module with its own dll beside it": ({"beside": OWN_DLL}, BOUND_OWN),
    "in a folder given to add_dll_directory": ({"added": "engine_b"}, BOUND_B),
    "on PATH only": ({"path": "engine_b"}, BOUND_B),
    "beside the module and another on PATH": ({"beside": "engine_a", "path": "engine_b"}, BOUND_A),
    "on PATH with its own dll beside it": ({"path": OWN_DLL}, BOUND_OWN),
    "in an added folder with its own dll beside it": ({"added": OWN_DLL}, BOUND_OWN),
    "in a relative PATH entry only": ({"relative": "engine_b"}, ("refused", NOT_FOUND, [SEARCHED])),
    "beside the module, its dll in the current folder only": (
        {"beside": NEEDS_DLL, "current": DLL_ONLY},
        ("refused", NOT_FOUND, ["a library it needs is missing", SEARCHED])),
    "on PATH, its dll in the current folder only": (
        {"path": NEEDS_DLL, "current": DLL_ONLY}, ("refused", NOT_FOUND, ["a library it needs is missing"])),
}


# Where LoadLibraryExW lacks the LOAD_LIBRARY_SEARCH_* flags, there is no
# os.add_dll_directory to give a folder, and the libraries an engine needs
# are looked for in the system's older order, the current folder among them.
OLDER_WINDOWS = "without the search flags"
OLDER_WINDOWS_BINDS = {
    "beside the module, its dll in the current folder only": BOUND_OWN,
    "on PATH, its dll in the current folder only": BOUND_OWN,
}
LOADER_CASES = [("modules", case) for case in CASES] + [
    (OLDER_WINDOWS, case) for case, (placed, _) in CASES.items() if "added" not in placed]


def put(artifacts, what, folder):
    """Copies what a place holds into folder."""
    folder.mkdir(parents=True, exist_ok=True)
    if what in (OWN_DLL, NEEDS_DLL):
        shutil.copy2(artifacts.engine(NEEDS_DLL), folder / ENGINE_FILE)
    if what in (OWN_DLL, DLL_ONLY):
        shutil.copy2(artifacts.dependency(), folder / artifacts.dependency().name)
    if what not in (OWN_DLL, NEEDS_DLL, DLL_ONLY):
        shutil.copy2(artifacts.engine(what), folder / ENGINE_FILE)


def outcome_of(name, module_folder, current, path_entries=(), added=()):
    """Imports name from module_folder in a fresh interpreter started in
    current, with path_entries in front of PATH."""
    path = os.pathsep.join([*map(str, path_entries), os.environ.get("PATH", "")])
    done = run_python(PROBE.format(name=name, added=[str(folder) for folder in added]), cwd=current,
                      env_extra={"PATH": path}, path=module_folder)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(params=MODULE_NAMES)
def name(request):
    return request.param


@pytest.mark.parametrize("loader, case", LOADER_CASES)
def test_where_the_engine_is_found(artifacts, tmp_path, name, loader, case):
    placed, expected = CASES[case]
    folders = {place: tmp_path / place for place in PLACES}
    folders["relative"] = folders["current"] / "relative"
    module_folder = lay_out(artifacts, folders["beside"], modules=[name], engine=None)
    if loader == OLDER_WINDOWS:
        expected = OLDER_WINDOWS_BINDS.get(case, expected)
        shutil.copy2(artifacts.older_windows_module(name), module_folder / artifacts.module(name).name)
    for place, what in placed.items():
        put(artifacts, what, folders[place])
    folders["current"].mkdir(exist_ok=True)
    added = [folders["added"]] if "added" in placed else []
    outcome = outcome_of(name, module_folder, folders["current"], [folders["path"], "relative"], added)
    if not isinstance(expected, tuple):
        assert outcome == {"engine": expected}
        return
    _, code, words = expected
    match = LOADING.match(outcome.get("error", ""))
    assert match, outcome
    assert (match["path"], int(match["code"]), outcome["code"]) == (str(module_folder / ENGINE_FILE), code, code)
    # The account of each attempt: the file beside the module, then the bare name.
    reason = outcome["reason"]
    beside = f"{module_folder / ENGINE_FILE}: "
    assert beside in reason, reason
    later = reason[reason.index(beside) + len(beside):].split("; ", 1)
    assert len(later) == 2 and "plotvane.dll: " in later[1], reason
    assert all(word in reason for word in words), reason


# Files beside the module that are no engine to load: each gives way to the
# engine on PATH as a missing file does, or the loader's ordinary failure,
# whose account of the file beside the module says what lies there.
ODD_FILES = {
    "a folder": (lambda artifacts, target: target.mkdir(), "a folder, not a library"),
    "a truncated engine": (lambda artifacts, target: cut_short(artifacts, target, 3000), "cut short: 3000 bytes"),
}


@pytest.mark.parametrize("on_path", [True, False], ids=["engine on PATH", "nothing on PATH"])
@pytest.mark.parametrize("odd", list(ODD_FILES))
def test_an_odd_file_beside_the_module(artifacts, tmp_path, name, odd, on_path):
    make, words = ODD_FILES[odd]
    module_folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    make(artifacts, module_folder / ENGINE_FILE)
    search = tmp_path / "search"
    put(artifacts, "engine_b", search)
    current = tmp_path / "current"
    current.mkdir()
    outcome = outcome_of(name, module_folder, current, [search] if on_path else [])
    if on_path:
        assert outcome == {"engine": BOUND_B}
        return
    assert outcome["error"] == f'Error loading "{module_folder / ENGINE_FILE}" [error code = {NOT_FOUND}]\n'
    assert f"{module_folder / ENGINE_FILE}: {words}" in outcome["reason"], outcome


@pytest.mark.parametrize("where", ["beside", "path"])
def test_an_entry_point_that_is_data_is_refused(artifacts, tmp_path, name, where):
    module_folder = lay_out(artifacts, tmp_path / "mod", modules=[name], engine=None)
    search = tmp_path / "search"
    put(artifacts, "data_entry", module_folder if where == "beside" else search)
    current = tmp_path / "current"
    current.mkdir()
    outcome = outcome_of(name, module_folder, current, [search])
    assert (outcome["error"], outcome["code"]) == (BINDING, 127), outcome
    assert "runMethod: exported, but not in an executable section" in outcome["reason"], outcome
