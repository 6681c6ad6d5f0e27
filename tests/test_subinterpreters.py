"""The trusted array types are recognised in each interpreter afresh: a
subinterpreter, which has its own array module and type, converting an
array.array first costs the main interpreter nothing. The fast path is seen
through memory: it reads the raw numbers in one pass, while the general path
collects every item as an object first."""

import json

import pytest

from build_support import MODULE_NAMES, lay_out, run_python

try:
    import _interpreters as interpreters
except ImportError:
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        interpreters = None

SCRIPT = """
import array, json, sys, tracemalloc
import {module} as m
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

# One that may load a module of single-phase initialisation, as this one is.
if sys.version_info >= (3, 13):
    sub = interpreters.create("legacy")
elif sys.version_info >= (3, 12):
    sub = interpreters.create(isolated=False)
else:
    sub = interpreters.create()
interpreters.run_string(sub, '''
import array, {module} as m
assert array.array is not None
assert m.callMethod("sum", "toDoubleArray", array.array("d", [1.0, 2.5])) == 3.5
''')

class ArrayChild(array.array):
    pass

def peak_of_sum(values):
    tracemalloc.start()  # tracing from nothing: the peak starts at 0
    total = m.callMethod("sum", "toDoubleArray", values)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return total, peak

items = [i * 0.5 for i in range({count})]
exact = peak_of_sum(array.array("d", items))
child = peak_of_sum(ArrayChild("d", items))
print(json.dumps({{"exact": exact, "child": child, "sum": sum(items)}}))
"""

COUNT = 200_000
# The raw path holds at most the numbers' bytes (the stable-ABI build copies
# them once); the general path a list of pointers and a float object each.
ONE_PASS_BOUND = 16 * COUNT


@pytest.mark.skipif(interpreters is None, reason="this interpreter has no subinterpreter module")
@pytest.mark.parametrize("module", MODULE_NAMES)
def test_a_subinterpreter_reading_an_array_first_leaves_the_main_its_fast_path(artifacts, tmp_path, module):
    folder = lay_out(artifacts, tmp_path, modules=[module])
    done = run_python(SCRIPT.format(module=module, count=COUNT), cwd=folder)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    assert outcome["exact"][0] == outcome["child"][0] == outcome["sum"]
    assert outcome["child"][1] > ONE_PASS_BOUND  # the measure tells the paths apart
    assert outcome["exact"][1] < ONE_PASS_BOUND
