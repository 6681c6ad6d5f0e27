"""Builds the two modules and the benchmark's libraries with CMake and lays
them out in one folder, the way a user's installation would look."""

from __future__ import annotations

import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_BUILD_DIR = ROOT / "build" / "bench"


def ext_suffix() -> str:
    """The file suffix of a full-API extension module of this interpreter."""
    return sysconfig.get_config_var("EXT_SUFFIX")


def build(build_dir: Path = DEFAULT_BUILD_DIR) -> Path:
    """Configures (optimised, benchmark libraries on) and builds; returns the build folder."""
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release", "-DPLOTVANE_BUILD_BENCH=ON", "-DPLOTVANE_WERROR=ON",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir)], check=True, stdout=subprocess.DEVNULL)
    return build_dir


def lay_out(build_dir: Path, folder: Path) -> Path:
    """Copies both modules, the bench engine as plotvane.dll, the reference
    extension and the no-op native library into folder."""
    folder.mkdir(parents=True, exist_ok=True)
    bench = build_dir / "bench"
    sources = [
        build_dir / "pyplotvane3x.abi3.so",
        build_dir / ("pyplotvane32" + ext_suffix()),
        bench / "engine" / "plotvane.dll",
        bench / ("bench_reference" + ext_suffix()),
        bench / "libbench_native.so",
    ]
    for source in sources:
        shutil.copy2(source, folder / source.name)
    return folder
