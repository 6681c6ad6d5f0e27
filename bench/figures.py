"""The figures of the benchmark: for each, the input, how both builds read
it through the bench engine, the limit loop it is held against, the peers
(numpy, array, cffi, ctypes) and the targets of the fast paths."""

from __future__ import annotations

import array
import ctypes
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

import data

N = 1_000_000


@dataclass
class Targets:
    pinned: float                 # highest acceptable pinned / limit
    stable: float                 # highest acceptable stable / limit
    beat: List[str] = field(default_factory=list)  # peers both builds must be faster than


@dataclass
class Figure:
    key: str
    title: str
    n: int
    make_arg: Callable[[], object]
    pinned: Callable
    stable: Callable
    limit_label: str
    limit: Callable
    peers: Dict[str, Callable] = field(default_factory=dict)
    targets: Optional[Targets] = None
    check: bool = True            # whether the builds' results must equal the limit's


@dataclass
class CallFigure:
    key: str
    title: str
    arity: int
    pinned: Callable
    stable: Callable
    limit_label: str
    limit: Callable
    peers: Dict[str, Callable]
    targets: Optional[Targets] = None


def _engine(module, method: str) -> Callable:
    """x -> module.callMethod(method, x)."""
    call = module.callMethod
    return lambda x: call(method, x)


def _fixed(value) -> Callable[[], object]:
    """A maker that hands out the same input every time."""
    return lambda: value


def _double_peers(s, n: int) -> Dict[str, Callable]:
    """The ways a user turns a Python sequence into a native double array."""
    np, ffi = s.numpy, s.ffi
    c_array = ctypes.c_double * n
    return {
        "numpy.asarray": lambda x: np.asarray(x, dtype=np.float64),
        "array.array": lambda x: array.array("d", x),
        "cffi ffi.new": lambda x: ffi.new("double[]", x),
        "ctypes array": lambda x: c_array(*x),
    }


def _int_peers(s, n: int) -> Dict[str, Callable]:
    """The ways a user turns a Python sequence into a native int32 array."""
    np, ffi = s.numpy, s.ffi
    c_array = ctypes.c_int32 * n
    return {
        "numpy.asarray": lambda x: np.asarray(x, dtype=np.int32),
        "array.array": lambda x: array.array("i", x),
        "cffi ffi.new": lambda x: ffi.new("int32_t[]", x),
        "ctypes array": lambda x: c_array(*x),
    }


def _generator_peers(s, n: int) -> Dict[str, Callable]:
    """The peers that accept a one-shot iterable of floats."""
    np, ffi = s.numpy, s.ffi
    c_array = ctypes.c_double * n
    return {
        "numpy.fromiter": lambda g: np.fromiter(g, dtype=np.float64, count=n),
        "array.array": lambda g: array.array("d", g),
        "cffi ffi.new(list)": lambda g: ffi.new("double[]", list(g)),
        "ctypes array": lambda g: c_array(*g),
    }


def sequence_figures(s, n: int = N, texts: int = data.SHORT_TEXT_COUNT) -> List[Figure]:
    """Every figure that reads one argument of n elements (texts: of short texts)."""
    np, ref = s.numpy, s.reference
    floats = data.float_list(n)
    ints = data.int_list(n)
    float_tuple = tuple(floats)
    f64 = data.float_array(np, n)
    series = data.float_series(s.pandas, np, n)
    series_values = series.to_numpy()
    doubles = data.double_array(n)
    i32 = data.int_array(np, n, np.int32)
    i64 = data.int_array(np, n, np.int64)
    labels = data.short_texts(texts)
    long_text = data.long_text()
    c_texts = ctypes.c_char_p * texts

    def pair(method):
        return _engine(s.pinned, method), _engine(s.stable, method)

    sum_d = pair("sumDoubles")
    sum_i = pair("sumInts")
    count_s = pair("countStrings")
    length_s = pair("stringLength")
    list_targets = Targets(1.2, 2.3, ["cffi ffi.new", "array.array", "numpy.asarray", "ctypes array"])
    return [
        Figure("list_floats_to_doubles", f"list of {n:,} floats -> toDoubleArray", n,
               _fixed(floats), *sum_d, "PyList_GET_ITEM + PyFloat_AS_DOUBLE", ref.sumDoubles,
               _double_peers(s, n), list_targets),
        Figure("list_ints_to_doubles", f"list of {n:,} ints -> toDoubleArray", n,
               _fixed(ints), *sum_d, "PyList_GET_ITEM + PyLong_AsDouble", ref.sumDoubles,
               _double_peers(s, n), Targets(1.2, 1.6)),
        Figure("list_ints_to_int32", f"list of {n:,} ints -> toIntArray", n,
               _fixed(ints), *sum_i, "PyList_GET_ITEM + PyLong_AsLongLong", ref.sumInts,
               _int_peers(s, n), Targets(1.2, 1.6)),
        Figure("tuple_floats_to_doubles", f"tuple of {n:,} floats -> toDoubleArray", n,
               _fixed(float_tuple), *sum_d, "PyTuple_GET_ITEM + PyFloat_AS_DOUBLE", ref.sumDoubles,
               _double_peers(s, n)),
        Figure("generator_floats_to_doubles", f"generator of {n:,} floats -> toDoubleArray", n,
               lambda: (v for v in floats), *sum_d, "PySequence_Fast + PyFloat_AS_DOUBLE",
               ref.sumDoubles, _generator_peers(s, n)),
        Figure("numpy_float64_to_doubles", f"numpy float64[{n:,}] -> toDoubleArray", n,
               _fixed(f64), *sum_d, "buffer + memcpy", ref.sumDoublesBuffer,
               {"ndarray.copy": lambda a: a.copy(),
                "cffi from_buffer (no copy)": lambda a: s.ffi.from_buffer("double[]", a)},
               Targets(1.2, 1.6)),
        Figure("series_float64_to_doubles", f"pandas Series float64[{n:,}] -> toDoubleArray", n,
               _fixed(series), *sum_d, "buffer + memcpy of its numpy array",
               lambda x: ref.sumDoublesBuffer(series_values),
               {"pinned, its numpy array": lambda x: sum_d[0](series_values),
                "stable, its numpy array": lambda x: sum_d[1](series_values)},
               Targets(2.4, 3.2)),
        Figure("array_double_to_doubles", f"array.array('d')[{n:,}] -> toDoubleArray", n,
               _fixed(doubles), *sum_d, "buffer + memcpy", ref.sumDoublesBuffer,
               {"array copy": lambda a: a[:]}),
        Figure("numpy_int32_to_int32", f"numpy int32[{n:,}] -> toIntArray", n,
               _fixed(i32), *sum_i, "buffer + memcpy", ref.sumIntsBuffer,
               {"ndarray.copy": lambda a: a.copy()}),
        Figure("numpy_int64_to_int32", f"numpy int64[{n:,}] -> toIntArray", n,
               _fixed(i64), *sum_i, "buffer + narrowing loop", ref.sumIntsBuffer,
               {"ndarray.astype(int32)": lambda a: a.astype(np.int32)}),
        Figure("list_texts_to_strings", f"list of {texts:,} short texts -> toStringArray", texts,
               _fixed(labels), *count_s, "PyUnicode_AsUTF8AndSize + malloc/memcpy",
               ref.countStrings,
               {"encode each": lambda x: [t.encode() for t in x],
                "ctypes c_char_p array": lambda x: c_texts(*[t.encode() for t in x])},
               Targets(1.2, 1.6)),
        Figure("text_1mb_to_string", f"one text of {len(long_text):,} bytes -> toString", 1,
               _fixed(long_text), *length_s, "PyUnicode_AsUTF8AndSize + malloc/memcpy",
               ref.stringLength, {"str.encode": lambda t: t.encode()}),
    ]


def call_figures(s) -> List[CallFigure]:
    """callMethod overhead with 0, 1 and 5 arguments, against an empty
    METH_VARARGS function and ctypes and cffi calls of a no-op C function."""
    figures = []
    for arity in (0, 1, 5):
        name = f"benchNothing{arity}"
        figures.append(CallFigure(
            f"call_{arity}_args", f"callMethod with {arity} argument{'s' * (arity != 1)}", arity,
            s.pinned.callMethod, s.stable.callMethod, "empty METH_VARARGS function",
            s.reference.nothing,
            {"ctypes call": getattr(s.ctypes_lib, name), "cffi call": getattr(s.cffi_lib, name)},
            Targets(1.15, 1.4, ["ctypes call", "cffi call"])))
    return figures
