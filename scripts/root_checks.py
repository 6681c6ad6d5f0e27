"""What the architecture stages run inside a Debian root of another
architecture, with that root's own interpreter: the suite (or the part of it
named), and the wheels, installed into a fresh venv and drawing the example
charts. Everything lands in the output folder given: the JUnit report, the
repaired wheels and wheels.json naming them, and the charts.

    python3 root_checks.py SOURCE OUTPUT suite [pytest arguments]
    python3 root_checks.py SOURCE OUTPUT build-wheels
    python3 root_checks.py SOURCE OUTPUT build-engine
    python3 root_checks.py SOURCE OUTPUT install-wheels ENGINE_DIR WHEEL...
    python3 root_checks.py SOURCE OUTPUT make-venv
    python3 root_checks.py SOURCE OUTPUT install-wheels-in-venv ENGINE_DIR WHEEL...
    python3 root_checks.py SOURCE OUTPUT draw-build BUILD_DIR

make-venv makes OUTPUT/fresh without pip, for the caller to put pip there
(from outside, where running pip inside is slow: under emulation), and
install-wheels-in-venv installs into it with that pip; install-wheels makes
the venv with ensurepip's pip first.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import venv
from pathlib import Path
from typing import Dict, List

EXAMPLES = ("line_chart", "bar_chart")
# What the test build's folder holds the sample engine under.
SAMPLE_ENGINE = Path("sample_engine")


def run(command, log: Path, **options) -> None:
    """Runs command with its output appended to log; raises when it fails."""
    command = [str(part) for part in command]
    begun = time.monotonic()
    with log.open("a") as output:
        output.write(f"$ {' '.join(command)}\n")
        output.flush()
        subprocess.run(command, stdout=output, stderr=output, stdin=subprocess.DEVNULL, check=True, **options)
        output.write(f"# {time.monotonic() - begun:.1f} s\n")


def clean_environment(**variables) -> Dict[str, str]:
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "LD_LIBRARY_PATH")}
    env.update({key: str(value) for key, value in variables.items()})
    return env


def suite(source: Path, output: Path, arguments: List[str]) -> None:
    """pytest on the source tree with a JUnit report; a failing run is
    counted from the report, so its exit status is kept, not raised."""
    log = output / "suite.log"
    command = [sys.executable, "-m", "pytest", *arguments, "-q", "-p", "no:cacheprovider",
               f"--junitxml={output / 'suite.xml'}", f"--basetemp={output / 'tmp'}"]
    with log.open("a") as stream:
        done = subprocess.run(command, cwd=source, stdout=stream, stderr=stream, stdin=subprocess.DEVNULL)
    (output / "suite.status").write_text(str(done.returncode))


def build_wheels(source: Path, output: Path) -> None:
    """The interpreter's own wheel and the cp32-abi3 one from the source
    tree, each repaired by auditwheel into the policy it finds."""
    log = output / "wheels.log"
    summary = {}
    for kind, settings in (("own", []), ("stable", ["--config-settings=wheel.py-api=cp32"])):
        raw = output / f"raw-{kind}"
        shutil.rmtree(raw, ignore_errors=True)
        run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", *settings, "-w", raw, source], log,
            env=clean_environment())
        (built,) = raw.glob("*.whl")
        shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", built], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, universal_newlines=True, check=True).stdout
        policy = shown.split('platform tag:', 1)[1].split('"')[1]
        repaired = output / kind
        shutil.rmtree(repaired, ignore_errors=True)
        run([sys.executable, "-m", "auditwheel", "repair", "--plat", policy, "-w", repaired, built], log)
        (wheel,) = repaired.glob("*.whl")
        summary[kind] = {"wheel": str(wheel), "policy": policy}
    (output / "wheels.json").write_text(json.dumps(summary))


def build_engine(source: Path, output: Path) -> None:
    """The sample engine alone, built into OUTPUT/engine, so that the charts
    need no build that another step may or may not have made."""
    log = output / "engine.log"
    build = output / "engine"
    run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DPLOTVANE_BUILD_SAMPLE_ENGINE=ON",
         f"-DPython_EXECUTABLE={sys.executable}"], log, env=clean_environment())
    run(["cmake", "--build", build, "--target", "plotvane_sample_engine"], log, env=clean_environment())


def draw(python: Path, source: Path, module: str, folder: Path, engine_dir: Path, log: Path, **variables) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    env = clean_environment(LD_LIBRARY_PATH=engine_dir, **variables)
    for example in EXAMPLES:
        run([python, source / "examples" / f"{example}.py", "--module", module, folder], log, cwd=folder, env=env)


def make_venv(output: Path, with_pip: bool) -> Path:
    """A fresh venv at OUTPUT/fresh; its interpreter."""
    fresh = output / "fresh"
    shutil.rmtree(fresh, ignore_errors=True)
    venv.EnvBuilder(with_pip=with_pip, clear=True).create(str(fresh))
    return fresh / "bin" / "python"


def install_wheels(source: Path, output: Path, engine_dir: Path, wheels: List[Path], python: Path) -> None:
    """Each wheel in turn into the venv of python, the later ones replacing
    the earlier; the charts that each of its modules draws from the venv's
    files, under charts/<wheel's abi tag>/<module>/."""
    log = output / "install.log"
    charts = output / "charts"
    shutil.rmtree(charts, ignore_errors=True)
    for wheel in wheels:
        run([python, "-m", "pip", "install", "-q", "--no-index", "--no-compile", "--force-reinstall", wheel], log,
            env=clean_environment())
        abi = wheel.name.split("-")[-2]
        modules = ["pyplotvane3x"] if abi == "abi3" else ["pyplotvane3x", "pyplotvane32"]
        for module in modules:
            draw(python, source, module, charts / abi / module, engine_dir, log)


def draw_build(source: Path, output: Path, build: Path) -> None:
    """The charts that both modules of a build folder draw, under
    charts/build/<module>/."""
    charts = output / "charts"
    shutil.rmtree(charts, ignore_errors=True)
    for module in ("pyplotvane3x", "pyplotvane32"):
        draw(Path(sys.executable), source, module, charts / "build" / module, build / SAMPLE_ENGINE,
             output / "draw.log", PYTHONPATH=build)


def main(arguments: List[str]) -> None:
    source, output, action, *rest = arguments
    source, output = Path(source), Path(output)
    output.mkdir(parents=True, exist_ok=True)
    if action == "suite":
        suite(source, output, rest)
    elif action == "build-wheels":
        build_wheels(source, output)
    elif action == "build-engine":
        build_engine(source, output)
    elif action == "install-wheels":
        install_wheels(source, output, Path(rest[0]), [Path(wheel) for wheel in rest[1:]],
                       make_venv(output, with_pip=True))
    elif action == "make-venv":
        make_venv(output, with_pip=False)
    elif action == "install-wheels-in-venv":
        install_wheels(source, output, Path(rest[0]), [Path(wheel) for wheel in rest[1:]],
                       output / "fresh" / "bin" / "python")
    elif action == "draw-build":
        draw_build(source, output, Path(rest[0]))
    else:
        raise SystemExit(f"unknown action {action}")


if __name__ == "__main__":
    main(sys.argv[1:])
