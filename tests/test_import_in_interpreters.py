"""A failed import tells the same in every kind of interpreter: the
ImportError's message, name and path, its cause and its note reach code in a
subinterpreter, legacy or isolated, as they reach code in the main one. Each
case runs in a fresh process, since the loader's state is per process."""

import json
import sys

import pytest

from build_support import ENGINE_FILE, MODULE_NAMES, WINDOWS, lay_out, run_python
from isolated_interpreters import MISSING

pytestmark = pytest.mark.architecture

# Imports the module in the main interpreter or in a new subinterpreter of
# the kind asked, where that code writes the account of the ImportError it
# caught (null when the import succeeded) to the file named.
SCRIPT = r'''
import sys
KIND, MODULE, OUT = {kind!r}, {module!r}, {out!r}
ATTEMPT = """
import json, sys
try:
    import """ + MODULE + """
except ImportError as error:
    cause = error.__cause__
    account = {{"type": type(error).__name__, "message": str(error), "name": error.name,
               "path": error.path, "notes": getattr(error, "__notes__", None),
               "cause": None if cause is None else [type(cause).__name__, str(cause),
                                                    getattr(cause, "errno", None)]}}
else:
    account = None
with open(""" + repr(OUT) + """, "w") as out:
    json.dump(account, out)
"""
if KIND == "main":
    exec(ATTEMPT)
else:
    try:
        from concurrent import interpreters as public
    except ImportError:
        public = None
    try:
        import _interpreters as private
    except ImportError:
        import _xxsubinterpreters as private
    if KIND == "isolated" and public is not None:
        public.create().exec(ATTEMPT)
    elif sys.version_info >= (3, 13):
        failure = private.exec(private.create(KIND), ATTEMPT)
        assert failure is None, failure
    elif sys.version_info >= (3, 12):
        private.run_string(private.create(isolated=KIND == "isolated"), ATTEMPT)
    else:
        private.run_string(private.create(), ATTEMPT)
'''


def legacy_missing():
    try:
        import _interpreters  # noqa: F401
    except ImportError:
        try:
            import _xxsubinterpreters  # noqa: F401
        except ImportError:
            return f"Python {sys.version_info[0]}.{sys.version_info[1]} has no subinterpreter module"
    return None


KINDS = [
    pytest.param("main", id="main"),
    pytest.param("legacy", id="legacy", marks=pytest.mark.skipif(legacy_missing() is not None,
                                                                  reason=legacy_missing() or "")),
    pytest.param("isolated", id="isolated", marks=pytest.mark.skipif(MISSING is not None, reason=MISSING or "")),
]


def account_of_failed_import(artifacts, tmp_path, module, kind):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[module], engine=None)
    out = tmp_path / "account.json"
    done = run_python(SCRIPT.format(kind=kind, module=module, out=str(out)), cwd=tmp_path, path=folder)
    assert done.returncode == 0, done.stderr
    return folder, json.loads(out.read_text())


@pytest.mark.skipif(WINDOWS, reason="the subinterpreter modules are tested on POSIX builds")
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_missing_engine_is_reported_whole_in_every_interpreter(artifacts, tmp_path, module, kind):
    folder, account = account_of_failed_import(artifacts, tmp_path, module, kind)
    engine = str(folder / ENGINE_FILE)
    assert account is not None, "the import succeeded without an engine"
    assert account["type"] == "ImportError"
    assert account["message"] == f'Error loading "{engine}" [error code = 2]\n'
    assert (account["name"], account["path"]) == (module, engine)
    assert account["cause"] is not None and account["cause"][0] == "FileNotFoundError" and account["cause"][2] == 2
    assert engine in account["cause"][1]
    if sys.version_info >= (3, 11):
        assert account["notes"] is not None and len(account["notes"]) == 1
        assert "How the engine is found" in account["notes"][0]
    else:
        assert account["notes"] is None
