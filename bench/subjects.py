"""Imports everything that a figure measures, from the laid-out folder:
both builds of the module, the reference extension, the no-op native
library through ctypes and cffi, numpy and pandas."""

from __future__ import annotations

import ctypes
import importlib
import importlib.util
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Optional


@dataclass
class Subjects:
    builds: Dict[str, Any]  # label -> module: pinned, stable, and a baseline's if given
    reference: Any    # bench_reference, the limit loops
    reference_stable: Any  # bench_reference_stable, the same within the stable ABI
    numpy: Any
    pandas: Any       # None where pandas could not be installed
    ffi: Any          # a cffi FFI for ABI-mode calls and arrays
    cffi_lib: Any     # the no-op library opened through cffi
    ctypes_lib: Any   # the no-op library opened through ctypes
    peers: Dict[str, Any] = None  # nanobind, pybind11, cython -> module, those built


CFFI_DECLARATIONS = """
int32_t benchNothing0(void);
int32_t benchNothing1(int32_t);
int32_t benchNothing5(int32_t, int32_t, int32_t, int32_t, int32_t);
"""
MODULES = {"pinned": "pyplotvane32", "stable": "pyplotvane3x"}
PEER_TOOLS = ("nanobind", "pybind11", "cython")


def _open_ctypes(path: Path):
    """The no-op library through ctypes, with argument and result types set."""
    lib = ctypes.CDLL(str(path))
    for name, arity in (("benchNothing0", 0), ("benchNothing1", 1), ("benchNothing5", 5)):
        function = getattr(lib, name)
        function.argtypes = [ctypes.c_int32] * arity
        function.restype = ctypes.c_int32
    return lib


def _bound(reference, folder: Path):
    """A reference module whose dispatch calls the bench engine of folder."""
    engine = ctypes.CDLL(str(folder / "plotvane.dll"))
    reference.bindEngine(ctypes.cast(engine.runMethod, ctypes.c_void_p).value)
    return reference


def load_file(name: str, folder: Path):
    """The extension module name from folder, loaded under its own name
    without entering sys.modules, so that another file of the same name
    (a baseline's) can be loaded beside it."""
    path = next(folder.glob(name + ".*"))
    spec = importlib.util.spec_from_file_location(name, str(path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_builds(folder: Path, baseline: Optional[Path] = None) -> Dict[str, Any]:
    """Both builds from folder, and a baseline's from its own folder (with
    its own copy of the engine) as 'base pinned' and 'base stable'."""
    builds = {label: load_file(name, folder) for label, name in MODULES.items()}
    if baseline is not None:
        builds.update({f"base {label}": load_file(name, baseline) for label, name in MODULES.items()})
    return builds


def load(folder: Path, baseline: Optional[Path] = None) -> Subjects:
    """Puts folder first on sys.path and imports every subject from it."""
    import cffi
    import numpy
    try:
        import pandas
    except ImportError:
        pandas = None

    sys.path.insert(0, str(folder))
    ffi = cffi.FFI()
    ffi.cdef(CFFI_DECLARATIONS)
    native = folder / "libbench_native.so"
    return Subjects(
        builds=load_builds(folder, baseline),
        reference=_bound(importlib.import_module("bench_reference"), folder),
        reference_stable=_bound(importlib.import_module("bench_reference_stable"), folder),
        numpy=numpy,
        pandas=pandas,
        ffi=ffi,
        cffi_lib=ffi.dlopen(str(native)),
        ctypes_lib=_open_ctypes(native),
        peers=load_peers(folder),
    )


def load_peers(folder: Path) -> Dict[str, Any]:
    """The peer modules laid out in folder, by the tool's name."""
    peers = {}
    for tool in PEER_TOOLS:
        if any(folder.glob(f"{tool}_peer.*")):
            peers[tool] = importlib.import_module(f"{tool}_peer")
    return peers
