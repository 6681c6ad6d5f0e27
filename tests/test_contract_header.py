"""The contract header on its own: an engine defined from its runMethod
declaration and macros compiles as C89, C99, C11, C++98, C++11 and C++17
with every warning an error and nothing but the tree's include/ folder (laid
out as an installation's) on the include path, and exports runMethod under
its plain name; a definition that departs from the declaration does not
compile."""

import re

import pytest

from author_environment import ENGINE_LIBRARY, clean_environment, defined_functions
from build_support import ROOT, WINDOWS, run_captured

pytestmark = pytest.mark.skipif(
    WINDOWS,
    reason=(
        "compiles the header with the host's gcc and g++, which a Windows "
        "interpreter under Wine cannot start"
    ),
)

# The public headers, as an engine author's include path finds them.
INCLUDE_FOLDER = ROOT / "include"
HEADER = INCLUDE_FOLDER / "plotvane" / "engine_contract.h"

ENGINE = """\
#include <plotvane/engine_contract.h>

#if PLOTVANE_CONTRACT_VERSION < 1
#error "the header names no contract version"
#endif

static int32_t answer(const ConversionTable *table, ObjectHandle *result) {
    return table->fromInt(kMessageBufferSize, result);
}

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    (void)arguments;
    if (count != 0) {
        message[0] = '\\0';
        return 0;
    }
    return answer(table, result);
}
"""


def compile_engine(tmp_path, compiler, standard, source):
    (tmp_path / "engine.src").write_text(source)
    language = "c++" if compiler == "g++" else "c"
    command = [compiler, f"-std={standard}", "-pedantic", "-Wall", "-Wextra", "-Werror", *ENGINE_LIBRARY,
               "-I", str(INCLUDE_FOLDER), "-x", language, str(tmp_path / "engine.src"),
               "-o", str(tmp_path / "plotvane.dll")]
    return run_captured(command, env=clean_environment())


STANDARDS = [("gcc", "c89"), ("gcc", "c99"), ("gcc", "c11"), ("g++", "c++98"), ("g++", "c++11"),
             ("g++", "c++17")]


@pytest.mark.parametrize("compiler, standard", STANDARDS, ids=[s for _, s in STANDARDS])
def test_an_engine_from_the_header_alone_compiles_and_exports_run_method(tmp_path, compiler, standard):
    done = compile_engine(tmp_path, compiler, standard, ENGINE)
    assert done.returncode == 0, done.stderr
    assert defined_functions(tmp_path / "plotvane.dll") == ["runMethod"]


DEPARTURES = [
    # (compiler, standard, the definition's changed part, what the compiler says)
    ("gcc", "c99", "char *message) PLOTVANE_NOEXCEPT {", "char *message, int extra) {",
     "conflicting types for 'runMethod'"),
    ("g++", "c++17", "char *message) PLOTVANE_NOEXCEPT {", "char *message) {",
     "different exception specifier"),
    ("g++", "c++98", "char *message) PLOTVANE_NOEXCEPT {", "char *message) {",
     "different exception specifier"),
]


@pytest.mark.parametrize("compiler, standard, written, changed, complaint", DEPARTURES,
                         ids=["other-arguments", "no-noexcept", "no-throw-spec"])
def test_a_definition_departing_from_the_declaration_does_not_compile(tmp_path, compiler, standard, written,
                                                                      changed, complaint):
    assert written in ENGINE
    source = ENGINE.replace(written, changed)
    if "extra" in changed:
        source = source.replace("(void)arguments;", "(void)arguments;\n    (void)extra;")
    done = compile_engine(tmp_path, compiler, standard, source)
    assert done.returncode != 0
    assert complaint in done.stderr.replace("\u2018", "'").replace("\u2019", "'"), done.stderr


def test_the_header_needs_nothing_but_the_standard_integer_types():
    includes = re.findall(r"^\s*#\s*include\s*(\S+)", HEADER.read_text(), re.M)
    assert includes == ["<stdint.h>"]
