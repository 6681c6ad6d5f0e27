"""An engine author's setting: the project installed by pip into a fresh
virtual environment of the test run's own, and the commands an author builds and
checks an engine with. Nothing here reads the source tree's headers."""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path
from typing import List

from build_support import ENGINE_FILE, ROOT, run_captured

STRICT_C99 = ["-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"]
ENGINE_LIBRARY = ["-fvisibility=hidden", "-shared", "-fPIC", "-Wl,-z,defs"]


def clean_environment(**extra) -> dict:
    """The process environment without what the test run itself set: no
    preloaded runtime, no search path of the tests' own builds."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONPATH", "PLOTVANE_BUILD_DIR",
                           "PYTHONMALLOC", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env.update(extra)
    return env


class AuthorEnvironment:
    def __init__(self, prefix: Path):
        self.prefix = prefix
        self.python = prefix / "bin" / "python"
        self._data = None

    def run(self, command, cwd=None, **extra):
        """Runs command with the environment's bin folder first on PATH."""
        env = clean_environment(**extra)
        env["PATH"] = f"{self.prefix / 'bin'}{os.pathsep}{env.get('PATH', '')}"
        return run_captured([str(part) for part in command], cwd=cwd, env=env, timeout=600)

    @property
    def data(self) -> Path:
        """The data prefix that pip installed the header, the guide and the
        build files under."""
        if self._data is None:
            done = self.run([self.python, "-c", "import sysconfig; print(sysconfig.get_path('data'))"])
            self._data = Path(done.stdout.strip())
        return self._data

    @property
    def example_folder(self) -> Path:
        return self.data / "share" / "doc" / "pyplotvane" / "example_engine"

    def pkg_config(self, *arguments) -> str:
        done = self.run(["pkg-config", *arguments, "plotvane-engine"],
                        PKG_CONFIG_PATH=str(self.data / "lib" / "pkgconfig"))
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()

    def check(self, engine: Path, calls: Path, *options):
        """The engine check's command, as installed."""
        return self.run([self.prefix / "bin" / "plotvane-engine-check", engine, calls, *options])


def install(build_dir: Path, prefix: Path) -> AuthorEnvironment:
    """A fresh virtual environment at prefix (an empty folder of this test
    run's, so that runs at once never share one) with the project installed
    by pip, with debug symbols; build tools come from the running
    interpreter's packages."""
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(prefix)], check=True)
    environment = AuthorEnvironment(prefix)
    # The running environment's packages (itself perhaps a venv, which
    # --system-site-packages would pass over), pip among them, are seen
    # through a .pth file.
    done = environment.run([environment.python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"])
    running = dict.fromkeys(sysconfig.get_path(kind) for kind in ("purelib", "platlib"))
    Path(done.stdout.strip(), "running_environment.pth").write_text("\n".join(running) + "\n")
    done = environment.run([environment.python, "-m", "pip", "install", "--quiet", "--no-deps",
                            "--no-build-isolation", f"--config-settings=build-dir={build_dir}",
                            "--config-settings=cmake.define.PLOTVANE_DEBUG_SYMBOLS=ON", ROOT])
    assert done.returncode == 0, done.stdout + done.stderr
    return environment


def compile_c_engine(source: Path, library: Path, cflags: List[str], extra=()):
    """Builds source as an engine library with the strict C99 flags."""
    command = ["gcc", *STRICT_C99, *ENGINE_LIBRARY, *cflags, *extra, "-o", str(library), str(source)]
    done = run_captured(command, env=clean_environment())
    assert done.returncode == 0, done.stderr
    return library


def defined_functions(library: Path) -> List[str]:
    """The functions that library exports."""
    listing = run_captured(["nm", "-D", "--defined-only", str(library)], check=True).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if line.split()[1:2] == ["T"])


def build_cpp_example(author: AuthorEnvironment, tmp_path: Path) -> Path:
    """The installed examples' CMake project built with the package; the
    C++ engine it makes."""
    build = tmp_path / "build"
    for command in (["cmake", "-S", author.example_folder, "-B", build, "-G", "Ninja",
                     f"-DCMAKE_PREFIX_PATH={author.data}", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"],
                    ["cmake", "--build", build]):
        done = author.run(command)
        assert done.returncode == 0, done.stdout + done.stderr
    return build / "cpp" / ENGINE_FILE
