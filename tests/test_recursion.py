"""Calls nested through conversions count towards the interpreter's
recursion limit: nesting without end raises RecursionError where plain
float() nesting does, instead of overflowing the stack. The stable-ABI build
finds the interpreter's recursion check at run time where the running
interpreter offers it (3.9 and later) and still loads into older ones."""

import ctypes
import os
import shutil
import sys

import pytest

from build_support import DEBUG_REFERENCE_CHECKS, MODULE_NAMES, imported_symbols, lay_out, run_captured

# A raised limit at which float() nested through __float__ still ends in
# RecursionError on an 8 MiB thread stack, and at which calls nested through
# the engine overflowed that stack before they were counted.
RAISED_LIMIT = 10000
# Instrumented frames are larger under the address sanitizer: there the
# thread gets twice the stack.
STACK_MIB = 16 if "asan" in os.environ.get("LD_PRELOAD", "") else 8

NESTING_SCRIPT = """
import sys, threading
import {module} as m
call = m.callMethod

class Nested:
    def __init__(self, depth):
        self.depth = depth

    def __float__(self):
        if self.depth:
            {nest}
        return 0.0

outcome = []

def run():
    sys.setrecursionlimit({limit})
    try:
        Nested(10**6).__float__()
        outcome.append("no error")
    except RecursionError:
        outcome.append("RecursionError")

threading.stack_size({stack_mib} << 20)
worker = threading.Thread(target=run)
worker.start()
worker.join()
print(outcome[0], call("identity"))
"""
# One level of nesting: through the engine's reading, or through float().
THROUGH_ENGINE = """rc, error, value = call("read", "toDouble", Nested(self.depth - 1))
            if error is not None:
                raise error"""
THROUGH_FLOAT = "float(Nested(self.depth - 1))"


def nest_in_child(folder, module, through_engine, python=sys.executable, limit=RAISED_LIMIT):
    """Nests without end in a fresh interpreter; the completed process."""
    code = NESTING_SCRIPT.format(module=module, nest=THROUGH_ENGINE if through_engine else THROUGH_FLOAT,
                                 limit=limit, stack_mib=STACK_MIB)
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    env["PYTHONPATH"] = str(folder)
    return run_captured([python, "-c", code], cwd=folder, env=env, timeout=300)


def offers_recursion_check():
    """Whether this interpreter exports its recursion check as a function,
    which the stable-ABI build can find (before 3.9 it is a macro)."""
    return hasattr(ctypes.pythonapi, "Py_EnterRecursiveCall")


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_calls_nested_without_end_raise_recursion_error(artifacts, tmp_path, module):
    if module == "pyplotvane3x" and not offers_recursion_check():
        pytest.skip("this interpreter's stable ABI has no recursion check for the stable-ABI build to enter")
    folder = lay_out(artifacts, tmp_path, modules=[module])
    plain = nest_in_child(folder, module, through_engine=False)
    assert (plain.returncode, plain.stdout) == (0, "RecursionError engine-a\n"), plain.stderr
    nested = nest_in_child(folder, module, through_engine=True)
    assert (nested.returncode, nested.stdout) == (0, "RecursionError engine-a\n"), nested.stderr


def pyenv_python(version):
    """The executable of a pyenv interpreter of that version, or None."""
    pyenv = shutil.which("pyenv")
    if pyenv is None:
        return None
    found = run_captured([pyenv, "prefix", version])
    if found.returncode != 0:
        return None
    return found.stdout.strip() + "/bin/python3"


def other_python(version, artifacts):
    """A release interpreter of that version, for this build's stable-ABI
    module; a debug build whose reference counting calls what only a debug
    interpreter exports (the stable ABI's before 3.12) cannot load there."""
    module = artifacts.module("pyplotvane3x")
    if artifacts.debug_build("pyplotvane3x") and imported_symbols(module) & DEBUG_REFERENCE_CHECKS:
        pytest.skip("this debug build of the stable-ABI module calls a debug interpreter's reference checks")
    python = pyenv_python(version)
    if python is None:
        pytest.skip(f"no Python {version} through pyenv on this machine")
    return python


@pytest.mark.parametrize("version", ["3.9", "3.10", "3.12", "3.13"])
def test_the_stable_build_counts_nested_calls_where_the_interpreter_offers_it(artifacts, tmp_path,
                                                                             version):
    python = other_python(version, artifacts)
    folder = lay_out(artifacts, tmp_path, modules=["pyplotvane3x"])
    nested = nest_in_child(folder, "pyplotvane3x", through_engine=True, python=python)
    assert (nested.returncode, nested.stdout) == (0, "RecursionError engine-a\n"), nested.stderr


@pytest.mark.parametrize("version", ["3.6", "3.7", "3.8"])
def test_the_stable_build_loads_and_nests_where_the_interpreter_has_no_check(artifacts, tmp_path,
                                                                            version):
    # The check is not in these interpreters' stable ABI: nesting is bounded
    # by their own count of Python frames alone, here at the default limit.
    python = other_python(version, artifacts)
    folder = lay_out(artifacts, tmp_path, modules=["pyplotvane3x"])
    nested = nest_in_child(folder, "pyplotvane3x", through_engine=True, python=python, limit=1000)
    assert (nested.returncode, nested.stdout) == (0, "RecursionError engine-a\n"), nested.stderr
