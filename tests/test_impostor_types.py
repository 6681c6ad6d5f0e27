"""Classes of Python code that take the names of the trusted array types in
sys.modules (array.array, numpy.ndarray, pandas.Series) are read as list(x)
reads them: only the native types that the interpreter's own imports made
are read raw. Each impostor has a buffer of other values than its items,
and a buffer_info() naming an address the process does not own."""

import pytest

from build_support import MODULE_NAMES, lay_out, run_python

IMPOSTORS = """
import sys, types

class Impostor(bytearray):
    typecode = "d"
    def buffer_info(self):
        return (16, 4)
    @property
    def __array_struct__(self):
        return self
    def __iter__(self):
        return iter([1.0, 2.0, 3.0, 4.0])

def install(module, name, kind):
    fake = types.ModuleType(module)
    setattr(fake, name, type(name, (kind,), {{}}))
    sys.modules[module] = fake
    return getattr(fake, name)

ndarray = install("numpy", "ndarray", Impostor)
array = install("array", "array", Impostor)

class Series:
    values = _values = ndarray(b"\\x07\\x07")
    def __len__(self):
        return 2
    def __iter__(self):
        return iter([5.0, 6.0])

install("pandas", "Series", Series)

import {module} as m
subject = {subject}
for routine in ("toDoubleArray", "toIntArray"):
    print(m.callMethod("sum", routine, subject), float(sum(list(subject))))
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
@pytest.mark.parametrize("subject", ['array(b"\\x01\\x02")', 'ndarray(b"\\x01\\x02")',
                                     'sys.modules["pandas"].Series()'])
def test_an_impostor_is_read_as_its_items(artifacts, tmp_path, module, subject):
    folder = lay_out(artifacts, tmp_path, modules=[module])
    done = run_python(IMPOSTORS.format(module=module, subject=subject), cwd=folder)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        read, listed = line.split()
        assert read == listed


# The genuine array type, once read, stays the trusted one after sys.modules
# names another; and a genuine type that was never imported is trusted once
# it is.
GENUINE_HELD = """
import sys, types, tracemalloc
import {module} as m

def peak_of_sum(values):
    tracemalloc.start()
    total = m.callMethod("sum", "toDoubleArray", values)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return total, peak

sys.modules["array"] = types.ModuleType("array")
import importlib
sys.modules.pop("array")
genuine = importlib.import_module("array")
values = genuine.array("d", [0.5] * 100000)
first = peak_of_sum(values)
fake = types.ModuleType("array")
fake.array = type("array", (list,), {{}})
sys.modules["array"] = fake
later = peak_of_sum(values)
# The raw path holds at most the numbers' bytes; the general path a list of
# pointers and a float object each.
bound = 16 * len(values)
print(first[0], later[0], first[1] < bound, later[1] < bound)
"""


@pytest.mark.parametrize("module", MODULE_NAMES)
def test_the_genuine_type_stays_trusted_whatever_sys_modules_names(artifacts, tmp_path, module):
    folder = lay_out(artifacts, tmp_path, modules=[module])
    done = run_python(GENUINE_HELD.format(module=module), cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["50000.0", "50000.0", "True", "True"]
