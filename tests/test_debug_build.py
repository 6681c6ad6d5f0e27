"""Under a debug interpreter (configured with Py_DEBUG) the modules are debug
builds too, made with its own configuration: their reference counting goes
through the interpreter's checks, so that a count driven below zero stops
the process and the interpreter's total of references stays true. Seen
from outside the build, in what each built file imports from the
interpreter (test_leaks.py checks the total over the table of calls)."""

import sys

import pytest

from build_support import DEBUG_INTERPRETER, DEBUG_REFERENCE_CHECKS, MODULE_NAMES, WINDOWS, imported_symbols
from routine_cases import STABLE

pytestmark = pytest.mark.skipif(WINDOWS or not DEBUG_INTERPRETER,
                                reason="a release interpreter's modules are release builds")

# What a debug build imports for its reference counting, by the headers'
# version: full-API code counts inline and calls the checks (the total as a
# variable before 3.12, as functions from 3.12); stable-ABI code does the
# same before 3.12, and from 3.12 calls Py_IncRef and Py_DecRef for every
# count, so that it needs nothing of the release build's inline Py_DECREF
# (_Py_Dealloc).
CHECKS_BEFORE_312 = frozenset({"_Py_NegativeRefcount", "_Py_RefTotal"})
CHECKS_FROM_312 = frozenset({"_Py_NegativeRefcount", "_Py_INCREF_IncRefTotal", "_Py_DECREF_DecRefTotal"})
STABLE_COUNTING_FROM_312 = frozenset({"Py_IncRef", "Py_DecRef"})


def expected_imports(name):
    """(names the debug build of the module must import, names it must not)."""
    if sys.version_info < (3, 12):
        return CHECKS_BEFORE_312, frozenset()
    if name == STABLE:
        return STABLE_COUNTING_FROM_312, DEBUG_REFERENCE_CHECKS | {"_Py_Dealloc"}
    return CHECKS_FROM_312, frozenset()


@pytest.mark.parametrize("build", ["deliverable", "fault-injecting"])
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_the_module_counts_references_through_the_debug_interpreters_checks(artifacts, name, build):
    # The fault-injecting build is always this interpreter's own.
    if build == "deliverable" and not artifacts.debug_build(name):
        pytest.skip("a stable-ABI module built by another interpreter keeps its builder's configuration")
    library = artifacts.module(name) if build == "deliverable" else artifacts.faulty_module(name)
    imported = imported_symbols(library)
    required, refused = expected_imports(name)
    assert sorted(required - imported) == [], library
    assert sorted(refused & imported) == [], library
