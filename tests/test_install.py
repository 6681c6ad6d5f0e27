"""pip install of the project into a folder: the two modules, their type
stubs, the engine contract header and what else an engine author needs
arrive, no engine does, the modules are stripped, and mypy reads the
stubs."""
import importlib.util
import os
import re
import subprocess
import sys
import textwrap
import zipfile

import pytest

import build_support

if build_support.WINDOWS:
    pytest.skip("pip builds the wheel with CMake, which cannot run inside Wine; the Windows stage "
                "cross-builds on Linux instead", allow_module_level=True)

ROOT = build_support.ROOT

TYPED_USAGE = textwrap.dedent('''\
    import pyplotvane32
    import pyplotvane3x


    def area(width: int, height: int) -> int:
        return width * height


    total: int = pyplotvane3x.applyMethod(area, (3, 4)) + pyplotvane32.applyMethod(area, (5, 6))
    also: int = pyplotvane3x.applyMethod(area, (3, 4), "ignored", None)
    version: str = f"{pyplotvane3x.major_ver}.{pyplotvane32.minor_ver}"
    names: str = pyplotvane3x.id + pyplotvane32.copyright
    chart: int = pyplotvane32.callMethod("createChart", 640, 400)
    svg: bytes = pyplotvane3x.callMethod("render", chart)
''')

# Every line marked "# wrong" must be reported, and no other.
TYPING_MISTAKES = textwrap.dedent('''\
    import pyplotvane32
    import pyplotvane3x

    pyplotvane3x.applyMethod(1)  # wrong
    pyplotvane32.major_ver + "x"  # wrong
    text: str = pyplotvane3x.applyMethod(len, ([1],))  # wrong
    pyplotvane32.applyMethod(print, [1])  # wrong
    pyplotvane3x.callMethod(name="render")  # wrong
    identity: int = pyplotvane32.id  # wrong
    pyplotvane32.drawChart()  # wrong
''')


@pytest.fixture(scope="module")
def target(tmp_path_factory):
    """The project installed by pip into a fresh folder, built in a fresh
    build folder so that no cached option of an earlier build applies. The
    build backend is the one the test requirements installed."""
    if importlib.util.find_spec("scikit_build_core") is None:
        pytest.skip("the build backend scikit-build-core has no release for this interpreter")
    folder = tmp_path_factory.mktemp("target")
    command = [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-build-isolation",
               "--target", str(folder), f"--config-settings=build-dir={tmp_path_factory.mktemp('wheel_build')}",
               str(ROOT)]
    subprocess.run(command, check=True, capture_output=True, text=True, timeout=900)
    return folder


def test_installs_modules_stubs_and_header_but_no_engine(target):
    stub = (ROOT / "stubs" / "pyplotvane.pyi").read_text()
    for name in build_support.MODULE_NAMES:
        assert (target / build_support.module_file_name(name)).is_file()
        assert (target / f"{name}.pyi").read_text() == stub
        assert (target / f"{name}-stubs" / "__init__.pyi").read_text() == stub
    header = target / "include" / "plotvane" / "engine_contract.h"
    assert header.read_text() == (ROOT / "include" / "plotvane" / "engine_contract.h").read_text()
    assert [p for p in target.rglob("*") if p.name == build_support.ENGINE_FILE] == []


def test_a_wheel_with_the_sample_engine_carries_a_build_tag(tmp_path):
    if importlib.util.find_spec("scikit_build_core") is None:
        pytest.skip("the build backend scikit-build-core has no release for this interpreter")
    command = [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps", "--no-build-isolation",
               "-w", str(tmp_path / "wheel"), f"--config-settings=build-dir={tmp_path / 'build'}", str(ROOT)]
    subprocess.run(command, check=True, capture_output=True, text=True, timeout=900,
                   env=dict(os.environ, PLOTVANE_SAMPLE_ENGINE="1"))
    (wheel,) = (tmp_path / "wheel").glob("*.whl")
    assert wheel.name.startswith("pyplotvane-5.0.0-1sample-cp")
    with zipfile.ZipFile(wheel) as archive:
        assert build_support.ENGINE_FILE in archive.namelist()


def test_installs_what_an_engine_author_needs(target):
    # (pip --target drops what lies under the data prefix's lib/, where the
    # pkg-config file goes: the authoring tests find it in a venv.)
    expected = [
        "share/cmake/plotvane-engine/plotvane-engine-config.cmake",
        "share/cmake/plotvane-engine/plotvane-engine-config-version.cmake",
        "share/doc/pyplotvane/engine_authors.md",
        "share/doc/pyplotvane/engine_search.md",
        "share/doc/pyplotvane/example_engine/stats_engine.c",
        "share/doc/pyplotvane/example_engine/CMakeLists.txt",
        "share/doc/pyplotvane/example_engine/stats_engine_calls.txt",
        "plotvane_engine_check/__main__.py",
        "bin/plotvane-engine-check",
    ]
    assert [path for path in expected if not (target / path).is_file()] == []
    assert list((target / "share" / "doc").rglob("__pycache__")) == []  # pip byte-compiles any .py there
    counting = sorted(path.name for path in (target / "plotvane_engine_check" / "counting").iterdir())
    assert counting == sorted(build_support.module_file_name(name) for name in build_support.MODULE_NAMES)


def test_installed_modules_are_stripped_unless_asked_otherwise(target):
    for name in build_support.MODULE_NAMES:
        symbols = subprocess.run(["nm", str(target / build_support.module_file_name(name))],
                                 capture_output=True, text=True)
        assert "toString" not in symbols.stdout  # the debug-symbols build keeps it


def test_installed_modules_find_an_engine_on_the_search_path(target, artifacts):
    done = build_support.run_python(
        "import pyplotvane3x, pyplotvane32\n"
        "print(pyplotvane3x.callMethod('version'), pyplotvane32.callMethod('version'), sep='|')",
        cwd=target, env_extra={"LD_LIBRARY_PATH": str(artifacts.sample_engine.parent)})
    assert done.returncode == 0, done.stderr
    first, second = done.stdout.strip().split("|")
    assert first == second and first.startswith("plotvane sample engine ")


# PYTHONPATH: mypy takes the stub-only packages from the interpreter's path;
# MYPYPATH: it takes the stub beside each module.
@pytest.mark.parametrize("search_variable", ["PYTHONPATH", "MYPYPATH"])
def test_mypy_checks_calls_against_the_stubs(target, tmp_path, search_variable):
    pytest.importorskip("mypy")
    (tmp_path / "typed_usage.py").write_text(TYPED_USAGE)
    (tmp_path / "typing_mistakes.py").write_text(TYPING_MISTAKES)
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("MYPYPATH", None)
    env[search_variable] = str(target)
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         "typed_usage.py", "typing_mistakes.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    reported = {(m[1], int(m[2])) for m in re.finditer(r"^(\w+)\.py:(\d+): error:", done.stdout, re.M)}
    expected = {("typing_mistakes", n) for n, line in enumerate(TYPING_MISTAKES.splitlines(), 1)
                if line.endswith("# wrong")}
    assert reported == expected, done.stdout
