"""Routines whose allocation fails, through a build whose allocator fails on
demand. Each module runs in its own interpreter, since the fault-injecting
builds carry the deliverables' names."""

import json

import pytest

from build_support import MODULE_NAMES, lay_out, run_python

# The stand-in engine itself reads two names ("read" and the routine) through
# toString before the routine under test runs: those allocations come first.
ENGINE_OWN_ALLOCATIONS = 2

CASES = [
    # (routine, value expression, allocations that succeed, expected)
    ("toString", "'abc'", 0, [0, "MemoryError"]),
    ("toString", "''", 0, [1, None]),
    ("toInt", "'0x10'", 0, [1, None]),  # hexadecimal text is parsed where it is
    ("toDoubleArray", "[1.0, 2.0]", 0, [0, "MemoryError"]),
    ("toIntArray", "(1, 2)", 0, [0, "MemoryError"]),
    ("toStringArray", "['a', 'b']", 0, [0, "MemoryError"]),
    ("toStringArray", "['a', 'b', 'c']", 2, [0, "MemoryError"]),  # after the array and 'a'
    ("toStringArray", "['', None]", 1, [1, None]),  # empty strings are never allocated
]

SCRIPT = """
import ctypes, json, {name} as m
hook = ctypes.CDLL(m.__file__).plotvaneFailAllocationsAfter
hook.argtypes = [ctypes.c_long]
outcomes = []
for routine, value, allowed in {cases!r}:
    hook({own} + allowed)
    rc, error, _ = m.callMethod("read", routine, eval(value))
    hook(-1)
    outcomes.append([rc, type(error).__name__ if error is not None else None])
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_failed_allocation_fails_the_routine_with_memory_error(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    cases = [case[:3] for case in CASES]
    done = run_python(SCRIPT.format(name=name, cases=cases, own=ENGINE_OWN_ALLOCATIONS), cwd=folder)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [case[3] for case in CASES]
