"""Imports everything that a figure measures, from the laid-out folder:
both builds of the module, the reference extension, the no-op native
library through ctypes and cffi, numpy and pandas."""

from __future__ import annotations

import ctypes
import importlib
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any


@dataclass
class Subjects:
    pinned: Any       # pyplotvane32
    stable: Any       # pyplotvane3x
    reference: Any    # bench_reference, the limit loops
    numpy: Any
    pandas: Any
    ffi: Any          # a cffi FFI for ABI-mode calls and arrays
    cffi_lib: Any     # the no-op library opened through cffi
    ctypes_lib: Any   # the no-op library opened through ctypes


CFFI_DECLARATIONS = """
int32_t benchNothing0(void);
int32_t benchNothing1(int32_t);
int32_t benchNothing5(int32_t, int32_t, int32_t, int32_t, int32_t);
"""


def _open_ctypes(path: Path):
    """The no-op library through ctypes, with argument and result types set."""
    lib = ctypes.CDLL(str(path))
    for name, arity in (("benchNothing0", 0), ("benchNothing1", 1), ("benchNothing5", 5)):
        function = getattr(lib, name)
        function.argtypes = [ctypes.c_int32] * arity
        function.restype = ctypes.c_int32
    return lib


def load(folder: Path) -> Subjects:
    """Puts folder first on sys.path and imports every subject from it."""
    import cffi
    import numpy
    import pandas

    sys.path.insert(0, str(folder))
    ffi = cffi.FFI()
    ffi.cdef(CFFI_DECLARATIONS)
    native = folder / "libbench_native.so"
    return Subjects(
        pinned=importlib.import_module("pyplotvane32"),
        stable=importlib.import_module("pyplotvane3x"),
        reference=importlib.import_module("bench_reference"),
        numpy=numpy,
        pandas=pandas,
        ffi=ffi,
        cffi_lib=ffi.dlopen(str(native)),
        ctypes_lib=_open_ctypes(native),
    )
