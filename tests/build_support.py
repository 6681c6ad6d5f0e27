"""Builds the modules and the test-only libraries once, and lays them out in
temporary folders the way a user's installation would look."""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path
from typing import NamedTuple, Optional

ROOT = Path(__file__).resolve().parent.parent
MODULE_NAMES = ("pyplotvane3x", "pyplotvane32")
ENGINE_FILE = "plotvane.dll"
WINDOWS = sys.platform == "win32"
# The variable of the library search path that a bare name is found through.
SEARCH_PATH_VARIABLE = "PATH" if WINDOWS else "LD_LIBRARY_PATH"


def under_wine() -> bool:
    """Whether this Windows interpreter runs under Wine, whose ntdll says so."""
    if not WINDOWS:
        return False
    import ctypes
    return hasattr(ctypes.windll.ntdll, "wine_get_version")


UNDER_WINE = under_wine()
# A debug interpreter (configured with Py_DEBUG) keeps a total of its
# references, and the modules built for it count references through its
# checks.
DEBUG_INTERPRETER = hasattr(sys, "gettotalrefcount")
# The reference-count checks that only a debug interpreter exports: a module
# that imports one loads in debug interpreters alone.
DEBUG_REFERENCE_CHECKS = frozenset({"_Py_NegativeRefcount", "_Py_RefTotal", "_Py_INCREF_IncRefTotal",
                                    "_Py_DECREF_DecRefTotal"})


def module_file_name(name: str) -> str:
    if name == "pyplotvane3x":
        return "pyplotvane3x.pyd" if WINDOWS else "pyplotvane3x.abi3.so"
    return name + sysconfig.get_config_var("EXT_SUFFIX")


def library_file_name(base: str) -> str:
    """The file of a test library that CMake names lib<base>."""
    return f"lib{base}.dll" if WINDOWS else f"lib{base}.so"


def search_path_env(folder: Path) -> dict:
    """Environment entries that put folder on the library search path: alone
    on Linux; on Windows in front of PATH, which also finds programs."""
    if WINDOWS:
        return {"PATH": os.pathsep.join([str(folder), os.environ.get("PATH", "")])}
    return {"LD_LIBRARY_PATH": str(folder)}


class Artifacts(NamedTuple):
    build_dir: Path
    # A stable-ABI module built elsewhere, for instance by another
    # interpreter, used in place of this build's own.
    stable_module: Optional[Path] = None
    # The folder of installed modules (a site-packages that a wheel was
    # installed into), tested in place of this build's own.
    module_dir: Optional[Path] = None

    def module(self, name: str) -> Path:
        if name == "pyplotvane3x" and self.stable_module is not None:
            return self.stable_module
        return (self.module_dir or self.build_dir) / module_file_name(name)

    def debug_build(self, name: str) -> bool:
        """Whether the module file is a debug build: this interpreter's own
        build is one when the interpreter is; a stable-ABI file built
        elsewhere keeps its builder's configuration."""
        return DEBUG_INTERPRETER and not (name == "pyplotvane3x" and self.stable_module is not None)

    def faulty_module(self, name: str) -> Path:
        return self.build_dir / "tests" / "engines" / "faulty" / module_file_name(name)

    def older_windows_module(self, name: str) -> Path:
        """The module built to load as where Windows lacks the LOAD_LIBRARY_SEARCH_* flags."""
        return self.build_dir / "tests" / "engines" / "older_windows" / module_file_name(name)

    def engine(self, variant: str = "engine_a") -> Path:
        """A stand-in engine: engine_a, engine_b, no_entry, data_entry, needs_dependency, or on
        POSIX label_entry, data_section_entry or nested_import."""
        return self.build_dir / "tests" / "engines" / variant / ENGINE_FILE

    def dependency(self, variant: str = "dependency") -> Path:
        """The library that the needs_dependency engine imports from."""
        return self.build_dir / "tests" / "engines" / variant / library_file_name("plotvane_dependency")

    @property
    def path_probe(self) -> Path:
        return self.build_dir / "tests" / "engines" / library_file_name("path_probe")

    @property
    def sample_engine(self) -> Path:
        return self.build_dir / "sample_engine" / ENGINE_FILE


def interpreter_tag() -> str:
    """Names this interpreter's version and ABI, as in "cpython-311" or
    "cpython-36m"; builds for different interpreters never share a folder."""
    return sys.implementation.cache_tag + getattr(sys, "abiflags", "")  # none on Windows


def build(build_dir: Optional[Path] = None) -> Artifacts:
    """Configures and builds with the test libraries, in a folder of this
    interpreter's own; PLOTVANE_BUILD_DIR names an existing build to use
    instead (for instance a sanitizer build), PLOTVANE_STABLE_MODULE a
    stable-ABI module file to test in place of the one built, and
    PLOTVANE_MODULE_DIR a folder of installed modules to test in place of
    the build's (the test libraries still come from the build)."""
    stable = os.environ.get("PLOTVANE_STABLE_MODULE")
    stable_module = Path(stable).resolve() if stable else None
    installed = os.environ.get("PLOTVANE_MODULE_DIR")
    module_dir = Path(installed).resolve() if installed else None
    given = os.environ.get("PLOTVANE_BUILD_DIR")
    if given:
        return Artifacts(Path(given).resolve(), stable_module, module_dir)
    if WINDOWS:
        raise RuntimeError("on Windows the tests run against a cross-built folder named by "
                           "PLOTVANE_BUILD_DIR (scripts/windows.py builds one)")
    build_dir = build_dir or ROOT / "build" / "tests" / interpreter_tag()
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
        "-DPLOTVANE_BUILD_TESTS=ON", "-DPLOTVANE_WERROR=ON",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    run_build_step(configure, build_dir)
    run_build_step(["cmake", "--build", str(build_dir)], build_dir)
    return Artifacts(build_dir, stable_module, module_dir)


class BuildFailed(Exception):
    """A build step failed; the text holds the first errors as printed."""


# How many lines of the output to show from the first error on.
ERROR_LINES = 25
# A line where a compiler, linker or CMake starts telling an error.
FIRST_ERROR = re.compile(r"\berror\b|CMake Error|undefined reference", re.IGNORECASE)
# A line of the build tool's own, which ends the compiler's account: ninja's
# progress, its failed command, its last words.
BUILD_TOOL_LINE = re.compile(r"^(\[\d+/\d+\] |FAILED: |ninja: |make(\[\d+\])?: )")


def first_errors(output: str, lines: int = ERROR_LINES) -> str:
    """The first error in the output as the compiler printed it (with the
    line before it that names the function), up to the build tool's next
    line and at most lines long; the output's end when no line looks like
    an error."""
    text = output.splitlines()
    own = [i for i, line in enumerate(text) if FIRST_ERROR.search(line) and not BUILD_TOOL_LINE.match(line)]
    if not own:
        return "\n".join(text[-lines:])
    start = own[0]
    if start > 0 and text[start - 1].endswith(":") and not BUILD_TOOL_LINE.match(text[start - 1]):
        start -= 1  # "In function ...:"
    end = next((i for i in range(own[0] + 1, len(text)) if BUILD_TOOL_LINE.match(text[i])), len(text))
    return "\n".join(text[start:min(end, start + lines)])


def run_build_step(command, build_dir: Path) -> None:
    """Runs a configure or build command with its output captured; a failure
    raises BuildFailed with the first errors, once, and the whole output is
    kept in build_dir/build_failure.log."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode == 0:
        return
    output = done.stdout.decode("utf-8", "replace")
    log = build_dir / "build_failure.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    log.write_text(output, encoding="utf-8")
    raise BuildFailed("the test build failed ({}, status {}); its first errors:\n\n{}\n\n(the whole output is in {})"
                      .format(" ".join(command[:2]), done.returncode, first_errors(output), log))


def imported_symbols(library: Path) -> frozenset:
    """The names that an ELF library takes from the libraries it is loaded
    with (nm -D --undefined-only), without their version suffixes."""
    listing = run_captured(["nm", "-D", "--undefined-only", str(library)], check=True).stdout
    return frozenset(line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip())


def cut_short(artifacts: Artifacts, target: Path, length: int) -> None:
    """A stand-in engine cut after length bytes, as a half-finished copy leaves it."""
    shutil.copy2(artifacts.engine("engine_a"), target)
    with open(str(target), "r+b") as engine:
        engine.truncate(length)


def lay_out(artifacts: Artifacts, folder: Path, modules=MODULE_NAMES, engine: Optional[str] = "engine_a",
            faulty: bool = False) -> Path:
    """Copies the modules (and an engine, unless None) into folder."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in modules:
        source = artifacts.faulty_module(name) if faulty else artifacts.module(name)
        shutil.copy2(source, folder / source.name)
    if engine is not None:
        shutil.copy2(artifacts.engine(engine), folder / ENGINE_FILE)
    return folder


def run_python(code: str, cwd: Path, env_extra: Optional[dict] = None,
               path: Optional[Path] = None, timeout: float = 120):
    """Runs code in a fresh interpreter with path (default cwd) first on
    sys.path; returns the completed process. subprocess.TimeoutExpired when
    it has not ended after timeout seconds."""
    env = dict(os.environ)
    if not WINDOWS:
        env.pop("LD_LIBRARY_PATH", None)
    env["PYTHONPATH"] = str(path or cwd)
    env.update(env_extra or {})
    return run_captured([sys.executable, "-c", code], cwd=cwd, env=env, timeout=timeout)


# Wine now and then fails to create a process with ERROR_INTERNAL_ERROR
# before the child runs at all; starting it again succeeds.
WINE_INTERNAL_ERROR = 1359
WINE_START_ATTEMPTS = 3


def run_captured(command, **options) -> subprocess.CompletedProcess:
    """subprocess.run with standard output and error captured as text,
    spelled so that Python 3.6 takes it too."""
    def run():
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, **options)
    for _ in range(WINE_START_ATTEMPTS - 1):
        try:
            return run()
        except OSError as error:
            if not (UNDER_WINE and getattr(error, "winerror", None) == WINE_INTERNAL_ERROR):
                raise
    return run()


def lay_out_with_sample_engine(artifacts: Artifacts, folder: Path) -> Path:
    """Both modules laid out in folder with the sample engine beside them."""
    lay_out(artifacts, folder, engine=None)
    shutil.copy2(artifacts.sample_engine, folder / ENGINE_FILE)
    return folder


def load_module_from(folder: Path, name: str):
    """The deliverable name loaded from its file in folder, with sys.modules
    put back as it was (loading enters the module there), so that the copy
    other tests import is left alone. Load each file once: loading the same
    file again gives the module of that name in sys.modules its callMethod."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(name, folder / module_file_name(name))
    previous = sys.modules.get(name)
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        if previous is None:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = previous
    return module
