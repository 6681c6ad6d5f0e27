"""The array routines' fast path for types already found trusted (numpy
arrays, array.array, memoryview read through the buffer protocol with the
view on the stack) against the general path on the same inputs: the
fault-injecting build can turn the fast path off, and every input reads
alike both ways, in both builds, including those that neither path takes
raw (other layouts and formats, released views) and those that fail."""

import json

import pytest

from build_support import MODULE_NAMES, lay_out, run_python

pytestmark = pytest.mark.architecture
# The inputs are numpy's as much as the standard library's; numpy has wheels
# for release builds only.
pytest.importorskip("numpy", reason="numpy has wheels for release builds only, none for a debug one")

INPUTS = [
    "numpy.arange(7, dtype='f8') * 0.5",
    "numpy.arange(7, dtype='f4') - 3.25",
    "numpy.array([], dtype='f8')",
    "numpy.arange(-4, 5, dtype='i1')",
    "numpy.arange(-4, 5, dtype='i2')",
    "numpy.arange(-4, 5, dtype='i4')",
    "numpy.array([2**40 + 3, -2**35, 2**63 - 1], dtype='i8')",
    "numpy.array([0, 255, 2**32 - 1], dtype='u4')",
    "numpy.array([2**64 - 1, 3], dtype='u8')",
    "numpy.array([True, False, True])",
    "numpy.arange(10, dtype='f8')[::3]",
    "numpy.arange(6, dtype='f8').reshape(2, 3)",
    "numpy.asfortranarray(numpy.arange(6, dtype='f8').reshape(2, 3))",
    "numpy.arange(5, dtype='>f8')",
    "numpy.arange(5, dtype='<i4')",
    "numpy.array([1.5, float('nan'), float('inf'), -float('inf')])",
    "numpy.array([1e300, -1e300, 2.5e9])",
    "numpy.array([1+2j, 3j])",
    "numpy.array(['a', 'b'])",
    "numpy.float64(2.5) * numpy.ones(3)",
    "array.array('d', [0.5, -1.25, 3e9])",
    "array.array('f', [0.5, -1.25])",
    "array.array('b', [-128, 0, 127])",
    "array.array('B', [0, 255])",
    "array.array('h', [-3, 3])",
    "array.array('I', [0, 2**32 - 1])",
    "array.array('l', [-2**31, 7])",  # a C long is 32 bits on Windows
    "array.array('q', [-2**40, 7])",
    "array.array('Q', [2**64 - 1])",
    "array.array('d')",
    "array.array('u', 'ab')",
    "memoryview(b'\\x01\\x02\\xff')",
    "memoryview(array.array('d', [1.5, 2.5])).cast('B').cast('d')",
    "memoryview(numpy.arange(6, dtype='i4').reshape(2, 3))",
    "memoryview(numpy.arange(6, dtype='f8'))[::2]",
    "memoryview(bytearray(b'abcd')).cast('c')",
    "released()",
]

SCRIPT = """
import array, ctypes, json, numpy, {name} as m
library = ctypes.CDLL(m.__file__)
library.plotvaneUseKnownTypeFastPath.argtypes = [ctypes.c_int]

def released():
    view = memoryview(b"ab")
    view.release()
    return view

def outcome(reading):
    rc, error, value = reading
    # repr, so that NaN compares equal to itself
    return repr([rc, None if error is None else [type(error).__name__, str(error)], value])

inputs = {inputs!r}
# Every type is found trusted by a first reading, so that the fast path is
# taken from then on wherever it applies.
for text in inputs:
    m.callMethod("read", "toDoubleArray", eval(text))
readings = {{}}
for on in (1, 0):
    library.plotvaneUseKnownTypeFastPath(on)
    readings[on] = [[outcome(m.callMethod("read", routine, eval(text))) for text in inputs]
                    for routine in ("toDoubleArray", "toIntArray")]
library.plotvaneUseKnownTypeFastPath(1)
print(json.dumps({{"fast": readings[1], "general": readings[0]}}))
"""


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_known_trusted_types_read_alike_on_the_fast_and_the_general_path(artifacts, tmp_path, name):
    folder = lay_out(artifacts, tmp_path, modules=[name], faulty=True)
    done = run_python(SCRIPT.format(name=name, inputs=INPUTS), cwd=folder)
    assert done.returncode == 0, done.stderr
    readings = json.loads(done.stdout)
    for routine, fast, general in zip(("toDoubleArray", "toIntArray"), readings["fast"], readings["general"]):
        for text, fast_reading, general_reading in zip(INPUTS, fast, general):
            assert fast_reading == general_reading, (routine, text)
    # The inputs reach both outcomes: read, and failed with an exception.
    assert {reading[:2] for reading in readings["fast"][0]} == {"[0", "[1"}
