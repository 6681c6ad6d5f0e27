"""Builds the peers that a C++ author would pick (bench/peers: nanobind,
pybind11, Cython) for one interpreter: their PyPI releases go into the
benchmark's venv, the extensions into the build folder's peers/. A peer
that does not install or build is named and left out of the figures."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import bench_build

PACKAGES = ["nanobind", "pybind11", "cython"]
SOURCE = Path(__file__).resolve().parent / "peers"
MODULES = ["nanobind_peer", "pybind11_peer", "cython_peer"]


def _cmake_dir(python: Path, package: str) -> str:
    """Where the package's installed CMake configuration is."""
    option = "--cmake_dir" if package == "nanobind" else "--cmakedir"
    done = subprocess.run([str(python), "-m", package, option], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True)
    return done.stdout.strip()


def build(python: Path, pip, build_dir: Path, env: Dict[str, str]) -> List[Path]:
    """Installs the peers' packages with pip (a callable taking pip's
    arguments) and builds the peer modules into build_dir; returns the
    modules built, none when a step failed."""
    from stage_support import Failed  # scripts/, on the path of bench/run.py

    try:
        pip(["install", "-q", *PACKAGES])
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={python}",
            f"-Dnanobind_DIR={_cmake_dir(python, 'nanobind')}",
            f"-Dpybind11_DIR={_cmake_dir(python, 'pybind11')}",
        ]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL, env=env)
        subprocess.run(["cmake", "--build", str(build_dir), "--parallel", str(bench_build.BUILD_JOBS)],
                       check=True, stdout=subprocess.DEVNULL, env=env)
    except (subprocess.CalledProcessError, OSError, Failed) as failure:
        print(f"note: the peers did not build for {python} ({failure}); they are left out",
              file=sys.stderr)
        return []
    return modules(build_dir)


def modules(build_dir: Path) -> List[Path]:
    """The peer modules found in build_dir."""
    found = []
    for name in MODULES:
        found += sorted(build_dir.glob(name + ".*.so"))[:1]
    return found
