"""The sample engine built alone (PLOTVANE_SAMPLE_ENGINE_ONLY): CMake needs
no Python for it, and the engine it makes is the one the full build makes."""
import subprocess

import pytest

import build_support

if build_support.WINDOWS:
    pytest.skip("CMake cannot run inside Wine; the Windows stage cross-builds on Linux",
                allow_module_level=True)

# find_package(Python) fails at once when CMake is told not to look.
NO_PYTHON = "-DCMAKE_DISABLE_FIND_PACKAGE_Python=TRUE"


def configure(folder, *options):
    return build_support.run_captured(
        ["cmake", "-S", str(build_support.ROOT), "-B", str(folder), "-G", "Ninja", NO_PYTHON, *options],
        timeout=300)


def test_the_sample_engine_alone_builds_without_python(tmp_path):
    configured = configure(tmp_path, "-DPLOTVANE_SAMPLE_ENGINE_ONLY=ON")
    assert configured.returncode == 0, configured.stderr
    built = build_support.run_captured(["cmake", "--build", str(tmp_path)], timeout=600)
    assert built.returncode == 0, built.stdout + built.stderr
    engine = tmp_path / "sample_engine" / build_support.ENGINE_FILE
    # The same sources and flags as the full build's sample engine: the same
    # exported entry point, and no interpreter symbol needed.
    symbols = subprocess.run(["nm", "-D", "--defined-only", str(engine)], stdout=subprocess.PIPE,
                             universal_newlines=True, check=True).stdout
    assert " runMethod" in symbols
    needed = subprocess.run(["nm", "-D", "--undefined-only", str(engine)], stdout=subprocess.PIPE,
                            universal_newlines=True, check=True).stdout
    assert "Py" not in needed


def test_the_modules_still_need_python(tmp_path):
    configured = configure(tmp_path)
    assert configured.returncode != 0
    assert "Python" in configured.stderr
