"""Import scenarios, each in a fresh interpreter since the loader's state is
per process: where the engine is found, the loader's messages, retries and
the module object's contents."""

import importlib.machinery
import importlib.util
import json
import re
import shutil
from pathlib import Path

import pytest

from build_support import ENGINE_FILE, MODULE_NAMES, lay_out, run_python

# Imports the module and prints what happened as JSON.
PROBE = """
import json, sys
try:
    import {name} as m
except ImportError as e:
    print(json.dumps({{"error": e.args[0]}}))
else:
    print(json.dumps({{"engine": m.callMethod("identity")}}))
"""

LOADING = re.compile(r'Error loading "(?P<path>.*)" \[error code = -?\d+\]\n\Z')
BINDING = re.compile(r'Error binding to "runMethod" in "plotvane\.dll" \[error code = -?\d+\]\n\Z')


def import_outcome(name, folder, search_path=None):
    env = {"LD_LIBRARY_PATH": str(search_path)} if search_path else {}
    done = run_python(PROBE.format(name=name), cwd=folder, env_extra=env)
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


def interpreter_loads_extensions_from(folder):
    """Whether a fresh interpreter loads a standard extension module copied
    into folder; True when no standard module here is a shared library."""
    for standard in ("array", "math", "_struct"):
        spec = importlib.util.find_spec(standard)
        if spec and spec.origin and spec.origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            break
    else:
        return True
    copy = folder / Path(spec.origin).name
    shutil.copy2(spec.origin, copy)
    done = run_python("import importlib.util as u\n"
                      f"u.module_from_spec(u.spec_from_file_location({standard!r}, {str(copy)!r}))", cwd=folder)
    copy.unlink()
    return done.returncode == 0


def test_message_with_a_path_that_is_not_utf8(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path / "dir\udcff", modules=[name], engine=None)
    if not interpreter_loads_extensions_from(folder):
        pytest.skip("this interpreter imports no extension module from a folder whose name is not UTF-8")
    message = import_outcome(name, folder)["error"]
    assert LOADING.match(message), message
    assert "dir\ufffd" in message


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
