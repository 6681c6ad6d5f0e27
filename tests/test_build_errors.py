"""A test build that fails shows the compiler's first errors as it printed
them, once, instead of a CalledProcessError per test."""
import textwrap

import pytest

import build_support

if build_support.WINDOWS:
    pytest.skip("the tests build nothing under Wine", allow_module_level=True)

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.18)
    project(broken LANGUAGES CXX)
    add_library(broken MODULE broken.cpp)
""")

# A typo, and many lines of valid code before it that must not be shown.
SOURCE = "int fine_{0}() {{ return {0}; }}\n"


@pytest.mark.parametrize("typo, shown", [
    ("int broken() { retrun 1; }\n", "retrun"),
    ("int broken() { return undeclared_name; }\n", "undeclared_name"),
])
def test_a_compile_error_is_shown_as_printed(tmp_path, typo, shown):
    (tmp_path / "CMakeLists.txt").write_text(PROJECT)
    (tmp_path / "broken.cpp").write_text("".join(SOURCE.format(i) for i in range(200)) + typo)
    build = tmp_path / "build"
    build_support.run_build_step(["cmake", "-S", str(tmp_path), "-B", str(build), "-G", "Ninja"], build)
    with pytest.raises(build_support.BuildFailed) as failure:
        build_support.run_build_step(["cmake", "--build", str(build)], build)
    text = str(failure.value)
    lines = text.splitlines()
    # The compiler's own line with file, line number and "error:" comes first
    # among the errors, and the output is cut after a screenful.
    error_line = next(line for line in lines if "error:" in line)
    assert "broken.cpp:201:" in error_line and shown in text
    assert len(lines) <= build_support.ERROR_LINES + 6
    # Once: the build's own lines (the failed command) are left out.
    assert "FAILED:" not in text and "-std=c++17" not in text
    assert "fine_" not in text
    log = build / "build_failure.log"
    assert error_line in log.read_text()
    assert str(log) in text


def test_the_first_error_is_shown_once_when_several_targets_fail():
    account = ["/src/a.cpp: In function 'int f()':", "/src/a.cpp:3:5: error: 'retrun' was not declared",
               "    3 |     retrun 0;", "      |     ^~~~~~"]
    output = "\n".join(["[1/8] Building CXX object a.o", "FAILED: a.o", "/usr/bin/c++ -c /src/a.cpp"] + account
                       + ["[2/8] Building CXX object b.o", "FAILED: b.o", "/usr/bin/c++ -c /src/a.cpp"] + account
                       + ["ninja: build stopped: subcommand failed."])
    assert build_support.first_errors(output) == "\n".join(account)


def test_output_without_an_error_line_shows_its_end():
    output = "\n".join("line {}".format(i) for i in range(100))
    assert build_support.first_errors(output, 3) == "line 97\nline 98\nline 99"


def test_a_failed_configure_is_shown_too(tmp_path):
    (tmp_path / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.18)\nproject(x NONE)\n"
                                            "message(FATAL_ERROR \"no such thing\")\n")
    with pytest.raises(build_support.BuildFailed) as failure:
        build_support.run_build_step(["cmake", "-S", str(tmp_path), "-B", str(tmp_path / "b"), "-G", "Ninja"],
                                     tmp_path / "b")
    assert "CMake Error" in str(failure.value) and "no such thing" in str(failure.value)
