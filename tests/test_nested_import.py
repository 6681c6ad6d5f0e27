"""An engine whose loading calls back into the interpreter and imports the
module again (which the contract forbids) never hangs the import: the nested
import fails with an ImportError that says so, or, where the interpreter
has already entered the module being made in sys.modules (multi-phase
initialisation, 3.12 on), gets that module; the outer import then completes,
or fails with the error the engine left pending. A fresh process each, with
a time limit, so that a hang fails the test instead of blocking the run."""

import json
import subprocess
import sys

import pytest

from build_support import MODULE_NAMES, WINDOWS, lay_out, run_python

pytestmark = [pytest.mark.architecture,
              pytest.mark.skipif(WINDOWS, reason="the nested-import engine finds the interpreter with dlsym")]

PROBE = """
import json, sys
outcome = {}
try:
    import %s as m
except ImportError as error:
    outcome["outer"] = ["ImportError", str(error)]
else:
    outcome["outer"] = ["module", m.callMethod("identity")]
nested = getattr(sys, "plotvane_nested_import", None)
if isinstance(nested, BaseException):
    outcome["nested"] = [type(nested).__name__, str(nested)]
elif nested is not None:
    outcome["nested"] = ["module", nested is sys.modules.get(nested.__name__)]
print(json.dumps(outcome))
"""

# What the nested import's ImportError says.
NESTED = ("{module} was imported again while plotvane.dll was being loaded for it: the engine called back "
          "into the interpreter as it loaded, which an engine must not do")
# Where the interpreter makes the module before the engine is loaded and
# finds it in sys.modules on the nested import.
MODULE_ENTERED_FIRST = sys.version_info >= (3, 12)
# Hangs are seen as the limit's expiry; an import takes well under a second.
LIMIT = 30


@pytest.mark.parametrize("pending", [False, True], ids=["error kept by the engine", "error left pending"])
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_an_engine_that_imports_the_module_as_it_loads_does_not_hang(artifacts, tmp_path, module, pending):
    folder = lay_out(artifacts, tmp_path / "mod", modules=[module], engine="nested_import")
    env = {"PLOTVANE_NESTED_IMPORT": module}
    if pending:
        env["PLOTVANE_NESTED_IMPORT_PENDING"] = "1"
    try:
        done = run_python(PROBE % module, cwd=tmp_path, path=folder, env_extra=env, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the import still waited after {LIMIT} s")
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    if MODULE_ENTERED_FIRST:
        assert outcome == {"outer": ["module", "engine-nested-import"], "nested": ["module", True]}
    elif pending:
        assert outcome == {"outer": ["ImportError", NESTED.format(module=module)]}
    else:
        assert outcome == {"outer": ["module", "engine-nested-import"],
                           "nested": ["ImportError", NESTED.format(module=module)]}
