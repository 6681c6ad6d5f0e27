"""Imports at the edges, each in a fresh interpreter: module paths just
below, at and beyond the path limit (the engine beside, or the bare name, or
a clear ImportError), and a text file, empty file, truncated library or
folder named like the engine beside the module (a clear ImportError, or the
copy on the search path)."""

import errno
import json
import os
import shutil
import subprocess
import sys

import pytest

from build_support import (ENGINE_FILE, MODULE_NAMES, WINDOWS, cut_short, lay_out, module_file_name,
                           run_python, search_path_env)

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


NOT_A_LIBRARY = {
    "text": lambda artifacts, target: target.write_text("not a library\n"),
    "empty": lambda artifacts, target: target.write_bytes(b""),
    "truncated library": lambda artifacts, target: cut_short(artifacts, target, 64),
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

