"""The figures of the benchmark: for each, the input, how both builds read
it through the bench engine, the limit loops it is held against (the full
API's and the stable ABI's), the peers (the binding tools nanobind,
pybind11 and Cython where built; numpy, array, cffi, ctypes) and the
targets of the fast paths."""

from __future__ import annotations

import array
import ctypes
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import data

N = 1_000_000


@dataclass
class Targets:
    """Highest acceptable ratios of a figure. Ratios are to the limit loop;
    over_pinned is stable / pinned. The stable build's targets may depend on
    the running interpreter: stable and over_pinned hold from stable_from on,
    over_pinned_below (if any) below it."""
    pinned: Optional[float] = None
    stable: Optional[float] = None
    beat: List[str] = field(default_factory=list)  # peers every build must be faster than
    stable_from: Tuple[int, int] = (3, 0)
    over_pinned: Optional[float] = None
    over_pinned_below: Optional[float] = None

    def resolved(self, version: Tuple[int, int]) -> Dict[str, object]:
        """The targets that hold on an interpreter of this (major, minor)."""
        recent = tuple(version) >= self.stable_from
        return {
            "pinned": self.pinned,
            "stable": self.stable if recent else None,
            "over_pinned": self.over_pinned if recent else self.over_pinned_below,
            "beat": list(self.beat),
        }


@dataclass
class Figure:
    key: str
    title: str
    n: int
    make_arg: Callable[[], object]
    method: str                   # the bench engine's method that reads the input
    limit_label: str
    limit: Callable
    peers: Dict[str, Callable] = field(default_factory=dict)
    targets: Optional[Targets] = None
    check: bool = True            # whether the builds' results must equal the limit's
    target_row: bool = False      # whether the figure is a row of the target table
    stable_limit: Optional[Callable] = None  # the same loop within the stable ABI
    peer_row: bool = False        # whether the figure is a row of the peer table


@dataclass
class CallFigure:
    key: str
    title: str
    arity: int
    limit_label: str
    limit: Callable
    peers: Dict[str, Callable]
    targets: Optional[Targets] = None
    target_row: bool = True
    stable_limit: Optional[Callable] = None


# The targets of the fast paths.
COPY_TARGETS = Targets(1.15, 1.15, stable_from=(3, 11), over_pinned=1.1, over_pinned_below=1.25)
LIST_FLOAT_TARGETS = Targets(1.05, 1.5)
# Short arrays: what a per-argument cost weighs at 100 and 1,000 items.
SHORT_COPY_TARGETS = {100: Targets(1.3, 1.3), 1000: Targets(1.1, 1.1)}
LIST_PEERS = ["cffi ffi.new", "array.array", "numpy.asarray", "ctypes array"]
CALL_TARGETS = Targets(1.1, 1.25, ["ctypes call", "cffi call"])


def engine_call(module, method: str) -> Callable:
    """x -> module.callMethod(method, x)."""
    call = module.callMethod
    return lambda x: call(method, x)


def _fixed(value) -> Callable[[], object]:
    """A maker that hands out the same input every time."""
    return lambda: value


class _made:
    """A maker of an input that is built on first use and kept from then on."""

    def __init__(self, build: Callable[[], object]):
        self.build = build
        self.value = None

    def __call__(self):
        if self.value is None:
            self.value = self.build()
        return self.value

    def drop(self) -> None:
        self.value = None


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


# What each tool's peer function converts, by the input it takes.
LIST_TOOL_LABEL = {"nanobind": "std::vector<double>", "pybind11": "std::vector<double>",
                   "cython": "typed list loop"}
ARRAY_TOOL_LABEL = {"nanobind": "nb::ndarray (view)", "pybind11": "py::array_t (view)",
                    "cython": "typed memoryview"}


def _labelled(s, function: str, labels: Dict[str, str]) -> Dict[str, Callable]:
    """The tools' peers of one function, each named by what it converts to."""
    return {f"{tool} {labels[tool]}": getattr(module, function)
            for tool, module in (s.peers or {}).items() if hasattr(module, function)}


def small_figures(s, sizes=(100, 1000)) -> List[Figure]:
    """The rows of short arrays, as charts pass them (one per series): lists
    of floats, numpy float64 and array('d') of each size, against the limit
    loops of both APIs, the binding tools' peers and the usual ones."""
    np, ref, sref = s.numpy, s.reference, s.reference_stable
    figures = []
    for n in sizes:
        figures.append(Figure(
            f"list_floats_to_doubles_{n}", f"list of {n:,} floats -> toDoubleArray", n,
            _made(lambda n=n: data.float_list(n)), "sumDoubles",
            "PyList_GET_ITEM + PyFloat_AS_DOUBLE", ref.sumDoubles,
            {**_labelled(s, "sumDoubles", LIST_TOOL_LABEL), **_double_peers(s, n)},
            LIST_FLOAT_TARGETS if n >= 1000 else None, target_row=n >= 1000,
            stable_limit=sref.sumDoubles, peer_row=True))
        figures.append(Figure(
            f"numpy_float64_to_doubles_{n}", f"numpy float64[{n:,}] -> toDoubleArray", n,
            _made(lambda n=n: data.float_array(np, n)), "sumDoubles", "buffer + memcpy",
            ref.sumDoublesBuffer,
            {**_labelled(s, "sumDoublesArray", ARRAY_TOOL_LABEL), "ndarray.copy": lambda a: a.copy(),
             "cffi from_buffer (no copy)": lambda a: s.ffi.from_buffer("double[]", a)},
            SHORT_COPY_TARGETS[n], target_row=True, stable_limit=sref.sumDoublesBuffer, peer_row=True))
        figures.append(Figure(
            f"array_double_to_doubles_{n}", f"array.array('d')[{n:,}] -> toDoubleArray", n,
            _made(lambda n=n: data.double_array(n)), "sumDoubles", "buffer + memcpy",
            ref.sumDoublesBuffer,
            {**_labelled(s, "sumDoublesArray", ARRAY_TOOL_LABEL), "array copy": lambda a: a[:]},
            SHORT_COPY_TARGETS[n], target_row=True, stable_limit=sref.sumDoublesBuffer, peer_row=True))
    if s.pandas is not None:
        # A Series of 1,000 against each build reading its numpy array.
        n = sizes[-1]
        series = data.float_series(s.pandas, np, n)
        values = series.to_numpy()
        figures.append(Figure(
            f"series_float64_to_doubles_{n}", f"pandas Series float64[{n:,}] -> toDoubleArray", n,
            _fixed(series), "sumDoubles", "buffer + memcpy of its numpy array",
            lambda x: ref.sumDoublesBuffer(values),
            {f"{label}, its numpy array": (lambda call: lambda x: call(values))(
                engine_call(module, "sumDoubles")) for label, module in s.builds.items()}))
    return figures


def sequence_figures(s, n: int = N, texts: int = data.SHORT_TEXT_COUNT) -> List[Figure]:
    """Every figure that reads one argument of n elements (texts: of short texts)."""
    np, ref, sref = s.numpy, s.reference, s.reference_stable
    floats = data.float_list(n)
    ints = data.int_list(n)
    float_tuple = tuple(floats)
    f64 = data.float_array(np, n)
    doubles = data.double_array(n)
    i32 = data.int_array(np, n, np.int32)
    i64 = data.int_array(np, n, np.int64)
    labels = data.short_texts(texts)
    long_text = data.long_text()
    c_texts = ctypes.c_char_p * texts
    figures = [
        Figure("list_floats_to_doubles", f"list of {n:,} floats -> toDoubleArray", n,
               _fixed(floats), "sumDoubles", "PyList_GET_ITEM + PyFloat_AS_DOUBLE", ref.sumDoubles,
               {**_labelled(s, "sumDoubles", LIST_TOOL_LABEL), **_double_peers(s, n)},
               Targets(1.1, 1.5, LIST_PEERS), target_row=True, stable_limit=sref.sumDoubles),
        Figure("list_ints_to_doubles", f"list of {n:,} ints -> toDoubleArray", n,
               _fixed(ints), "sumDoubles", "PyList_GET_ITEM + PyLong_AsDouble", ref.sumDoubles,
               _double_peers(s, n), Targets(1.2, 1.6)),
        Figure("list_ints_to_int32", f"list of {n:,} ints -> toIntArray", n,
               _fixed(ints), "sumInts", "PyList_GET_ITEM + PyLong_AsLongLong", ref.sumInts,
               _int_peers(s, n), Targets(1.0), target_row=True),
        Figure("tuple_floats_to_doubles", f"tuple of {n:,} floats -> toDoubleArray", n,
               _fixed(float_tuple), "sumDoubles", "PyTuple_GET_ITEM + PyFloat_AS_DOUBLE",
               ref.sumDoubles, _double_peers(s, n)),
        Figure("generator_floats_to_doubles", f"generator of {n:,} floats -> toDoubleArray", n,
               lambda: (v for v in floats), "sumDoubles", "PySequence_Fast + PyFloat_AS_DOUBLE",
               ref.sumDoubles, _generator_peers(s, n)),
        Figure("numpy_float64_to_doubles", f"numpy float64[{n:,}] -> toDoubleArray", n,
               _fixed(f64), "sumDoubles", "buffer + memcpy", ref.sumDoublesBuffer,
               {**_labelled(s, "sumDoublesArray", ARRAY_TOOL_LABEL), "ndarray.copy": lambda a: a.copy(),
                "cffi from_buffer (no copy)": lambda a: s.ffi.from_buffer("double[]", a)},
               COPY_TARGETS, target_row=True, stable_limit=sref.sumDoublesBuffer),
    ]
    if s.pandas is not None:
        series = data.float_series(s.pandas, np, n)
        series_values = series.to_numpy()
        figures.append(Figure(
            "series_float64_to_doubles", f"pandas Series float64[{n:,}] -> toDoubleArray", n,
            _fixed(series), "sumDoubles", "buffer + memcpy of its numpy array",
            lambda x: ref.sumDoublesBuffer(series_values),
            {f"{label}, its numpy array": (lambda call: lambda x: call(series_values))(
                engine_call(module, "sumDoubles")) for label, module in s.builds.items()},
            Targets(2.4, 3.2)))
    figures += [
        Figure("array_double_to_doubles", f"array.array('d')[{n:,}] -> toDoubleArray", n,
               _fixed(doubles), "sumDoubles", "buffer + memcpy", ref.sumDoublesBuffer,
               {"array copy": lambda a: a[:]}, COPY_TARGETS, target_row=True,
               stable_limit=sref.sumDoublesBuffer),
        Figure("numpy_int32_to_int32", f"numpy int32[{n:,}] -> toIntArray", n,
               _fixed(i32), "sumInts", "buffer + memcpy", ref.sumIntsBuffer,
               {"ndarray.copy": lambda a: a.copy()}),
        Figure("numpy_int64_to_int32", f"numpy int64[{n:,}] -> toIntArray", n,
               _fixed(i64), "sumInts", "buffer + narrowing loop", ref.sumIntsBuffer,
               {"ndarray.astype(int32)": lambda a: a.astype(np.int32)}, Targets(1.1, 1.1),
               target_row=True),
        Figure("list_texts_to_strings", f"list of {texts:,} short texts -> toStringArray", texts,
               _fixed(labels), "countStrings", "PyUnicode_AsUTF8AndSize + malloc/memcpy",
               ref.countStrings,
               {**_labelled(s, "countStrings", {t: "std::vector<std::string>" for t in ("nanobind", "pybind11")}),
                "encode each": lambda x: [t.encode() for t in x],
                "ctypes c_char_p array": lambda x: c_texts(*[t.encode() for t in x])},
               Targets(1.15, 1.25, stable_from=(3, 10)), target_row=True,
               stable_limit=sref.countStrings, peer_row=True),
        Figure("text_1mb_to_string", f"one text of {len(long_text):,} bytes -> toString", 1,
               _fixed(long_text), "stringLength", "PyUnicode_AsUTF8AndSize + malloc/memcpy",
               ref.stringLength, {"str.encode": lambda t: t.encode()}, Targets(1.05, 1.05),
               target_row=True),
    ]
    return figures


def size_figures(s, sizes=(10 ** 4, 10 ** 7), list_sizes=(10 ** 4,)) -> List[Figure]:
    """The target table's rows at other sizes than the main figures': numpy
    float64 and array('d') at each of sizes, the list of floats at each of
    list_sizes; both builds and the limit loop only. Each input is made when
    its figure is, so that the largest never all live at once."""
    np, ref = s.numpy, s.reference
    figures = []
    for n in list_sizes:
        figures.append(Figure(
            f"list_floats_to_doubles_{n}", f"list of {n:,} floats -> toDoubleArray", n,
            _made(lambda n=n: data.float_list(n)), "sumDoubles",
            "PyList_GET_ITEM + PyFloat_AS_DOUBLE", ref.sumDoubles, {}, LIST_FLOAT_TARGETS,
            target_row=True, stable_limit=s.reference_stable.sumDoubles))
    for n in sizes:
        figures.append(Figure(
            f"numpy_float64_to_doubles_{n}", f"numpy float64[{n:,}] -> toDoubleArray", n,
            _made(lambda n=n: data.float_array(np, n)), "sumDoubles", "buffer + memcpy",
            ref.sumDoublesBuffer, {}, COPY_TARGETS, target_row=True))
        figures.append(Figure(
            f"array_double_to_doubles_{n}", f"array.array('d')[{n:,}] -> toDoubleArray", n,
            _made(lambda n=n: data.double_array(n)), "sumDoubles", "buffer + memcpy",
            ref.sumDoublesBuffer, {}, COPY_TARGETS, target_row=True))
    return figures


def call_figures(s) -> List[CallFigure]:
    """callMethod overhead with 0, 1 and 5 arguments, against an empty
    METH_VARARGS function and ctypes and cffi calls of a no-op C function."""
    figures = []
    for arity in (0, 1, 5):
        name = f"benchNothing{arity}"
        figures.append(CallFigure(
            f"call_{arity}_args", f"callMethod with {arity} argument{'s' * (arity != 1)}", arity,
            "empty METH_VARARGS function", s.reference.nothing,
            {"ctypes call": getattr(s.ctypes_lib, name), "cffi call": getattr(s.cffi_lib, name),
             "least full-API dispatcher": s.reference.dispatch},
            CALL_TARGETS, stable_limit=s.reference_stable.dispatch))
    return figures
