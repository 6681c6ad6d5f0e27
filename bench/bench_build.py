"""Builds the two modules and the benchmark's libraries with CMake for one
interpreter, exports another commit's sources for a baseline build, and
lays the libraries out in one folder, the way a user's installation would
look. File names and the module lay-out come from the tests' build helper."""

from __future__ import annotations

import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import build_support  # noqa: E402

DEFAULT_BUILD_DIR = ROOT / "build" / "bench"
# Never more build jobs than this: the machine is shared.
BUILD_JOBS = 4


def build(build_dir: Path, python: str, source: Path = ROOT, bench: bool = True, env=None) -> Path:
    """Configures (optimised; the benchmark libraries when bench is set) the
    tree source for the interpreter python and builds it into build_dir."""
    configure = [
        "cmake", "-S", str(source), "-B", str(build_dir), "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release", f"-DPLOTVANE_BUILD_BENCH={'ON' if bench else 'OFF'}",
        "-DPLOTVANE_BUILD_SAMPLE_ENGINE=ON",
        "-DPLOTVANE_WERROR=ON", f"-DPython_EXECUTABLE={python}",
    ]
    if source != ROOT:
        # Older commits' loaders leave a bounded snprintf's outcome unread,
        # which GCC 12 at -O3 reports as a possible truncation.
        configure.append("-DCMAKE_CXX_FLAGS=-Wno-error=format-truncation")
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["cmake", "--build", str(build_dir), "--parallel", str(BUILD_JOBS)], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    return build_dir


def export_commit(revision: str, folder: Path) -> str:
    """Writes the tree of revision into folder (emptied first) with git
    archive, touching neither the work tree nor the repository's worktree
    list; returns the revision's short name."""
    def git(*args, **options):
        return subprocess.run(["git", *args], cwd=ROOT, check=True, stdout=subprocess.PIPE, **options)

    short = git("rev-parse", "--short", revision).stdout.decode().strip()
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    archive = folder.parent / f"{folder.name}.tar"
    with archive.open("wb") as output:
        subprocess.run(["git", "archive", "--format=tar", short], cwd=ROOT, check=True, stdout=output)
    with tarfile.open(archive) as tar:
        tar.extractall(folder)
    archive.unlink()
    return short


def module_paths(build_dir: Path, stable_module: Path | None = None) -> list:
    """Both modules of build_dir; stable_module (a stable-ABI module built by
    another interpreter) in place of the build's own when given."""
    artifacts = build_support.Artifacts(build_dir, stable_module)
    return [artifacts.module(name) for name in build_support.MODULE_NAMES]


def lay_out_modules(build_dir: Path, folder: Path, engine: Path,
                    stable_module: Path | None = None) -> Path:
    """Copies both modules and the bench engine (as plotvane.dll) into folder."""
    folder.mkdir(parents=True, exist_ok=True)
    for module in module_paths(build_dir, stable_module):
        shutil.copy2(module, folder / module.name)
    shutil.copy2(engine, folder / build_support.ENGINE_FILE)
    return folder


def bench_engine(build_dir: Path) -> Path:
    """The bench engine of build_dir."""
    return build_dir / "bench" / "engine" / build_support.ENGINE_FILE


def sample_engine(build_dir: Path) -> Path:
    """The sample chart engine of build_dir."""
    return build_dir / "sample_engine" / build_support.ENGINE_FILE


def lay_out(build_dir: Path, folder: Path, stable_module: Path | None = None) -> Path:
    """Copies both modules, the bench engine as plotvane.dll, the reference
    extension in both forms, the no-op native library and the peer modules
    built (peer_build.py) into folder."""
    lay_out_modules(build_dir, folder, bench_engine(build_dir), stable_module)
    for peer in (build_dir / "peers").glob("*_peer.*.so"):
        shutil.copy2(peer, folder / peer.name)
    bench = build_dir / "bench"
    for source in (bench / build_support.module_file_name("bench_reference"),
                   bench / "bench_reference_stable.abi3.so",
                   bench / build_support.library_file_name("bench_native")):
        shutil.copy2(source, folder / source.name)
    return folder
