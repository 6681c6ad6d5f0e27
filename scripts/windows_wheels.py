"""The wheels part of the Windows stage. The build backend (scikit-build-core)
makes the win_amd64 wheels over the stage's MinGW-w64 cross-build, as pip
wheel makes the Linux ones, run by the Linux interpreter of the same minor
version, which gives a wheel its cp3X tag (the platform tag comes from
_PYTHON_HOST_PLATFORM):

- the cp32-abi3 wheel (pyplotvane3x alone), built against 3.13's headers,
  and one cp3X-cp3X wheel of both modules per Windows interpreter, each
  also with the sample engine beside the modules (build tag 1sample);
- every .pyd and .dll in a wheel imports KERNEL32.dll, the C runtime and
  its interpreter's DLL (python3.dll for the stable ABI) and nothing else,
  read with objdump; abi3audit's verdict on each stable wheel.

Then each wheel is installed by Windows pip, under Wine, into a fresh copy
of each embeddable interpreter whose pip was bootstrapped from pip's wheel,
and checked from the installed files: the modules import from
site-packages and reach the sample engine; through the 1sample wheels the
README's examples and the charts of the stage draw Linux's SVG byte for
byte; the suite runs against the installed modules of the interpreter's
1sample wheel; pip uninstall leaves the interpreter's files as they were.

The engine check (plotvane_engine_check) watches its children's pipes with
selectors, which Windows offers for sockets only, so the Windows wheels
leave out its counting modules (PLOTVANE_INSTALL_ENGINE_CHECK=OFF)."""

import hashlib
import json
import re
import shutil
import sys
import zipfile
from dataclasses import dataclass, field
from pathlib import Path, PureWindowsPath
from typing import Callable, Dict, List, Set, Tuple

from abi3_verdict import abi3_faults
from stage_support import ROOT, Failed, Tally, answer, environment, fresh_log, make_venv
from windows_support import (DOWNLOADS, HERE, LOGS, RUN_WINDOWS, TRIPLET, WORK, Windows, download_step,
                             identical_charts, step, unpack_embeddable, windows_path)

WHEELS = WORK / "wheels"
# The pip that each interpreter's copy bootstraps: the newest for its version.
PIP_RELEASES = {"3.8": "25.0.1", "3.13": "26.3.1"}
# The interpreter whose headers build the stable wheel: from 3.12 on, the
# headers' reference counting leaves immortal objects alone.
STABLE_BUILDER = "3.13"
# MinGW-w64 of Debian 12 (GCC 12, mingw-w64 10) builds its startup code,
# libgcc and libstdc++ against msvcrt.dll; its libucrt.a cannot be put under them.
C_RUNTIME = "msvcrt.dll"
SYSTEM_DLLS = {"kernel32.dll", C_RUNTIME}
SAMPLE_CALLS = ROOT / "tests" / "engines" / "sample_engine_calls.py"
# What an installed module says about itself; the argument is a folder to
# add to the engine's search (the sample engine's, for a wheel without it).
PROBE = """
import json, os, sys
if sys.argv[1]:
    os.add_dll_directory(sys.argv[1])
import {name} as m
print(json.dumps([m.__file__, m.id, m.major_ver, m.minor_ver, m.callMethod("version")]))
"""
Suite = Callable[[Windows, Path, Path], Tally]


@dataclass
class BuiltWheel:
    path: Path
    builder: Windows
    stable: bool
    sample: bool
    imports: Dict[str, List[str]] = field(default_factory=dict)
    # The empty folders that pip uninstall left behind.
    empty_folders: Set[str] = field(default_factory=set)
    result: Tally = field(default_factory=Tally)

    @property
    def modules(self) -> List[str]:
        return ["pyplotvane3x"] if self.stable else ["pyplotvane3x", "pyplotvane32"]


def host_venv(windows: Windows) -> Path:
    """A venv of the Linux interpreter of the same minor version (pyenv's)
    with the build backend."""
    venv = WORK / f"host-{windows.version}"
    if answer([venv / "bin" / "python", "-c", "import scikit_build_core; print('found')"]) == ["found"]:
        return venv
    prefix = answer(["pyenv", "prefix", windows.version])
    if not prefix:
        raise Failed(f"needs pyenv's CPython {windows.version} to tag its wheels")
    log = fresh_log(LOGS / f"host-{windows.version}.log")
    python = Path(prefix[0].split(":")[0]) / "bin" / "python3"
    make_venv(python, venv, int(windows.version.split(".")[1]), log, fresh=True)
    download_step(f"host-backend-{windows.version}",
                  [venv / "bin" / "python", "-m", "pip", "install", "-q", "scikit-build-core>=1.0.3"])
    return venv


def build_wheel(windows: Windows, stable: bool, sample: bool) -> BuiltWheel:
    """One wheel built by the backend over the cross-build, warnings as errors."""
    kind = ("cp32-abi3" if stable else f"cp{windows.version.replace('.', '')}") + ("-1sample" if sample else "")
    out = WHEELS / kind
    shutil.rmtree(out, ignore_errors=True)
    host = host_venv(windows)
    sdk_lib = windows.sdk / "lib"
    settings = {
        "build-dir": WORK / "wheel-build" / kind,
        "cmake.python-hints": "false",
        "cmake.toolchain-file": ROOT / "cmake" / f"{TRIPLET}.cmake",
        "cmake.define.CMAKE_CROSSCOMPILING_EMULATOR": RUN_WINDOWS,
        "cmake.define.Python_EXECUTABLE": windows.python / "python.exe",
        "cmake.define.Python_INCLUDE_DIR": windows.include,
        "cmake.define.Python_LIBRARY": sdk_lib / f"lib{windows.dll_stem}.a",
        "cmake.define.Python_SABI_LIBRARY": sdk_lib / "libpython3.a",
        "cmake.define.PLOTVANE_WERROR": "ON",
        "cmake.define.PLOTVANE_INSTALL_ENGINE_CHECK": "OFF",
        "build.tool-args": "-j4",
    }
    if stable:
        settings["wheel.py-api"] = "cp32"
    env = environment(host, _PYTHON_HOST_PLATFORM="win-amd64")
    env["PATH"] = f"{host / 'bin'}:{Path(sys.prefix) / 'bin'}:{env['PATH']}"
    if sample:
        env["PLOTVANE_SAMPLE_ENGINE"] = "1"
    step(f"wheel-{kind}", [host / "bin" / "python", "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
                           "-w", out, *(f"--config-settings={key}={value}" for key, value in settings.items()),
                           ROOT], env=env)
    (path,) = out.glob("*.whl")
    return BuiltWheel(path, windows, stable, sample)


def inspect_wheel(wheel: BuiltWheel) -> None:
    """Counts the checks of the wheel's files: the sample engine there exactly
    in a 1sample wheel, each library's DLL imports (objdump -p), and
    abi3audit's verdict on a stable wheel."""
    folder = WORK / "inspected" / wheel.path.stem
    shutil.rmtree(folder, ignore_errors=True)
    with zipfile.ZipFile(wheel.path) as archive:
        names = archive.namelist()
        libraries = [name for name in names if name.endswith((".pyd", ".dll"))]
        archive.extractall(folder, libraries)
    engine_there = "plotvane.dll" in names
    if engine_there == wheel.sample:
        wheel.result.passed += 1
    else:
        wheel.result.fail(f"{wheel.path.name}: the sample engine is {'' if engine_there else 'not '}there")
    for name in libraries:
        dump = step(f"objdump-{wheel.path.stem}", [f"{TRIPLET}-objdump", "-p", folder / name], capture=True)
        imported = re.findall(r"^\s*DLL Name: (\S+)\s*$", dump, re.M)
        wheel.imports[name] = imported
        expected = set(SYSTEM_DLLS)
        if name.endswith(".pyd"):
            expected.add("python3.dll" if name == "pyplotvane3x.pyd" else f"{wheel.builder.dll_stem}.dll")
        if {dll.lower() for dll in imported} == expected:
            wheel.result.passed += 1
        else:
            wheel.result.fail(f"{name} imports {', '.join(imported)}; expected {', '.join(sorted(expected))}")
    if wheel.stable:
        faults = abi3_faults(sys.executable, wheel.path)
        if faults:
            wheel.result.fail(f"abi3audit: {'; '.join(faults)}")
        else:
            wheel.result.passed += 1


def pip_base(windows: Windows) -> Path:
    """The embeddable interpreter with pip, bootstrapped from pip's wheel, and
    the suite's wheels installed by that pip; made anew only when what goes
    into it changed."""
    base = WORK / f"pip-base-{windows.version}"
    release = PIP_RELEASES[windows.version]
    requirements = HERE / f"wheels-{windows.version}.txt"
    stamp = hashlib.sha256(requirements.read_bytes() + (HERE / "sitecustomize.py").read_bytes() +
                           release.encode()).hexdigest()
    prepared = base / ".prepared"
    if prepared.exists() and prepared.read_text().strip() == stamp:
        return base
    site_packages = unpack_embeddable(windows, base)
    shutil.copy2(HERE / "sitecustomize.py", site_packages)
    pips = DOWNLOADS / f"pip-{windows.version}"
    pip_wheel = pips / f"pip-{release}-py3-none-any.whl"
    if not pip_wheel.exists():
        download_step(f"pip-{windows.version}", [sys.executable, "-m", "pip", "download", "--no-deps",
                                                 "--only-binary=:all:", "-d", pips, f"pip=={release}"])
    python = base / "python.exe"
    # pip installs itself only when run as python -m pip: from its wheel on the path.
    step(f"pip-bootstrap-{windows.version}",
         [RUN_WINDOWS, python, "-m", "pip", "install", "--no-index", "--no-warn-script-location",
          windows_path(pip_wheel)], env=environment(PYTHONPATH=windows_path(pip_wheel)))
    suite_wheels = sorted((DOWNLOADS / f"wheels-{windows.version}").rglob("*.whl"))
    step(f"pip-suite-{windows.version}",
         [RUN_WINDOWS, python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-warn-script-location",
          *(windows_path(wheel) for wheel in suite_wheels)], env=environment())
    prepared.write_text(stamp + "\n")
    return base


def fresh_interpreter(windows: Windows) -> Path:
    """A fresh copy of the interpreter with pip and the suite's wheels."""
    base = pip_base(windows)
    fresh = WORK / f"fresh-{windows.version}"
    shutil.rmtree(fresh, ignore_errors=True)
    shutil.copytree(base, fresh, symlinks=True)
    (fresh / ".prepared").unlink()
    return fresh


def files_under(folder: Path) -> Set[str]:
    return {str(path.relative_to(folder)) for path in folder.rglob("*")}


def probe(windows: Windows, fresh: Path, wheel: BuiltWheel, module: str) -> None:
    """The module imports from the fresh interpreter's site-packages and
    names the sample engine: its own in a 1sample wheel, else the build's."""
    engine_folder = "" if wheel.sample else windows_path(windows.build / "sample_engine")
    site_packages = PureWindowsPath(windows_path(fresh / "Lib" / "site-packages"))
    try:
        said = step(f"probe-{windows.version}-{wheel.path.stem}",
                    [RUN_WINDOWS, fresh / "python.exe", "-c", PROBE.format(name=module), engine_folder],
                    capture=True, cwd=WORK, env=environment())
        file, name, major, minor, engine = json.loads(said.strip().splitlines()[-1])
    except (Failed, ValueError) as failure:
        wheel.result.fail(f"{module} under {windows.full_version}: {failure}")
        return
    if PureWindowsPath(file).parent == site_packages and [name, major, minor] == [module, 5, 0] \
            and engine.startswith("plotvane sample engine "):
        wheel.result.passed += 1
    else:
        wheel.result.fail(f"{module} under {windows.full_version}: {file}, id {name}, version {major}.{minor}, "
                          f"engine {engine}")


def draw_installed(windows: Windows, fresh: Path, wheel: BuiltWheel) -> None:
    """The README's examples and the stage's charts drawn through each
    installed module and its installed engine: Linux's, byte for byte."""
    out = WORK / "charts" / f"wheel-{windows.version}-{wheel.path.stem}"
    shutil.rmtree(out, ignore_errors=True)
    try:
        step(f"wheel-charts-{windows.version}-{wheel.path.stem}",
             [RUN_WINDOWS, fresh / "python.exe", windows_path(HERE / "draw_charts.py"), "--installed",
              windows_path(out), *wheel.modules], cwd=WORK, env=environment())
        for module in wheel.modules:
            identical_charts(out, module)
            wheel.result.passed += 1
    except Failed as failure:
        wheel.result.fail(f"under {windows.full_version}: {failure}")


def pip_step(windows: Windows, fresh: Path, name: str, *arguments) -> None:
    step(f"pip-{name}-{windows.version}", [RUN_WINDOWS, fresh / "python.exe", "-m", "pip", *arguments],
         cwd=WORK, env=environment())


def check_wheel(windows: Windows, fresh: Path, wheel: BuiltWheel, suite: Suite, suites: Dict[str, Tally]) -> None:
    """Installs the wheel with the interpreter's pip, checks it from its
    installed files (the suite too, for the interpreter's own 1sample
    wheel), uninstalls it and finds the interpreter's files as before."""
    before = files_under(fresh)
    try:
        pip_step(windows, fresh, "install", "install", "--no-index", "--no-warn-script-location",
                 windows_path(wheel.path))
        wheel.result.passed += 1
    except Failed as failure:
        wheel.result.fail(f"pip install under {windows.full_version}: {failure}")
        return
    for module in wheel.modules:
        probe(windows, fresh, wheel, module)
    if wheel.sample:
        draw_installed(windows, fresh, wheel)
        if not wheel.stable:
            suites[windows.version] = suite(windows, fresh / "python.exe", fresh / "Lib" / "site-packages")
    try:
        pip_step(windows, fresh, "uninstall", "uninstall", "-y", "pyplotvane")
    except Failed as failure:
        wheel.result.fail(f"pip uninstall under {windows.full_version}: {failure}")
        return
    after = files_under(fresh)
    # pip removes the folders that held the files it removes, not their
    # parents that the install made (share\cmake, share\doc, share): noted,
    # then removed, so that each wheel starts from the same interpreter.
    empty = sorted(name for name in after - before if (fresh / name).is_dir() and
                   not any(path.is_file() for path in (fresh / name).rglob("*")))
    left = sorted(after - before - set(empty))
    taken = sorted(before - after)
    if left or taken:
        wheel.result.fail(f"pip uninstall under {windows.full_version} left {', '.join(left) or 'nothing'} "
                          f"and took {', '.join(taken) or 'nothing'}")
    else:
        wheel.result.passed += 1
    for name in sorted(empty, key=len, reverse=True):
        (fresh / name).rmdir()
    wheel.empty_folders.update(str(PureWindowsPath(name)) for name in empty)


def size_text(path: Path) -> str:
    return f"{path.stat().st_size / 1024:.0f} KiB"


def wheel_part(interpreters: List[Windows], suite: Suite) -> Tuple[Dict[str, Tally], List[str], bool]:
    """Builds, inspects, installs and checks the wheels; prints each failed
    check; returns each interpreter's suite outcome, one line per wheel and
    whether every check of every wheel passed."""
    by_version = {windows.version: windows for windows in interpreters}
    builder = by_version[STABLE_BUILDER]
    wheels = [build_wheel(builder, True, sample) for sample in (False, True)]
    own = {windows.version: [build_wheel(windows, False, sample) for sample in (False, True)]
           for windows in interpreters}
    everything = wheels + [wheel for windows in interpreters for wheel in own[windows.version]]
    for wheel in everything:
        inspect_wheel(wheel)
    suites: Dict[str, Tally] = {}
    for windows in interpreters:
        fresh = fresh_interpreter(windows)
        for wheel in wheels + own[windows.version]:
            check_wheel(windows, fresh, wheel, suite, suites)
        if windows.version not in suites:
            suites[windows.version] = Tally()
            suites[windows.version].fail("the suite did not run: the interpreter's 1sample wheel did not install")
    lines = []
    for wheel in everything:
        for note in wheel.result.notes:
            print(f"windows wheel {wheel.path.name}: {note}")
        under = interpreters if wheel.stable else [wheel.builder]
        libraries = "; ".join(f"{name} imports {' '.join(dlls)}" for name, dlls in wheel.imports.items())
        lines.append(f"windows wheel {wheel.path.name} ({size_text(wheel.path)}), installed by pip under CPython "
                     f"{' and '.join(w.full_version for w in under)}: {wheel.result.passed} checks passed, "
                     f"{wheel.result.failed} failed; {libraries}" +
                     (f"; pip uninstall left only the empty folders {' '.join(sorted(wheel.empty_folders))}"
                      if wheel.empty_folders else ""))
        print(lines[-1], flush=True)
    return suites, lines, all(wheel.result.failed == 0 for wheel in everything)
