"""What an engine author gets from pip install, used from the installation
alone: the contract header through pkg-config and through the CMake
package, the C example engine built both ways and driven through both
modules, the installed guide, and modules with debug symbols for valgrind."""

import json
import re
import shutil
from pathlib import Path

import pytest

from author_environment import STRICT_C99, build_cpp_example, compile_c_engine, defined_functions
from build_support import ENGINE_FILE, MODULE_NAMES, ROOT, WINDOWS, run_captured

pytestmark = pytest.mark.skipif(
    WINDOWS,
    reason=(
        "installs the project with pip and builds the C example with gcc, "
        "pkg-config and CMake, none of which runs inside Wine"
    ),
)

GUIDE = ROOT / "docs" / "engine_authors.md"
HEADER = ROOT / "include" / "plotvane" / "engine_contract.h"


def header_version():
    return re.search(r"^#define PLOTVANE_CONTRACT_VERSION (\d+)$", HEADER.read_text(), re.M).group(1)


def project_version():
    return re.search(r"project\(pyplotvane VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


def test_pkg_config_names_the_installed_header_and_the_versions(author):
    cflags = author.pkg_config("--cflags")
    assert cflags.startswith("-I") and " " not in cflags
    header = author.data / "include" / "plotvane" / "engine_contract.h"
    assert (author.data / cflags[2:]).resolve() / "plotvane" / "engine_contract.h" == header.resolve()
    assert header.read_text() == HEADER.read_text()
    assert author.pkg_config("--modversion") == project_version()
    assert author.pkg_config("--variable=contract_version") == header_version()


# Each call as it goes between the parentheses of callMethod(...), and what it gives.
EXAMPLE_CALLS = [
    ('"version"', "stats example engine 1.0"),
    ('"count", [1, 2, 3]', 3),
    ('"count", None', 0),
    ('"sum", (x / 4 for x in range(10))', 11.25),
    ('"isSorted", [1, 2, 2, 5]', 1),
    ('"isSorted", (3, 1)', 0),
    ('"scaled", [1.5, -2, "3"], 2', [3.0, -4.0, 6.0]),
    ('"scaled", [], 2', []),
    ('"packed", [1, "0xff", -1]', b"\x01\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff"),
    ('"joined", ["alpha", "", "gamma"], ", "', "alpha, , gamma"),
    ('"joined", ["\\u00e9t\\u00e9"], None', "\u00e9t\u00e9"),
    ('"label", 3.14159265, 3', "3.14"),
    ('"label", 2 ** 0.5', "1.41421"),
    ('"label", "a text"', "a text"),
    ('"check", [1, 2, 3]', None),
    ('"check", [1, float("nan")]',
     TypeError("check: argument 2 (values): item 1 is nan, not a finite number")),
    ('"scaled", [1.5], "x"', TypeError("scaled: argument 3 (factor) is not a number")),
    ('"packed", ["x"]', TypeError("packed: argument 2 (values) is not a sequence of integers")),
    ('"joined", ["a", 2], "-"', TypeError("joined: argument 2 (texts) is not a sequence of texts")),
    ('"joined", ["a"], 2', TypeError("joined: argument 3 (separator) is not text")),
    ('"label", [1]', TypeError("label: argument 2 (value) is neither a number nor text")),
    ('"label", 1, 40', TypeError("label: argument 3 (digits) must be from 1 to 17, got 40")),
    ('"median", [1]', TypeError('unknown method "median"')),
    ('"sum"', TypeError("sum: expected 2 arguments (method name, values), got 1")),
    ("", TypeError("no method name: the first argument names the method")),
    ("7", TypeError("argument 1 (method name) is not text")),
]

# Prints, for each module, what every call gave (repr) or the TypeError's text.
DRIVE = """
import importlib, json
calls = {calls!r}
outcomes = {{}}
for name in {modules!r}:
    call = importlib.import_module(name).callMethod
    outcomes[name] = []
    for source in calls:
        try:
            outcomes[name].append(repr(eval("call(" + source + ")")))
        except TypeError as error:
            outcomes[name].append("TypeError: " + str(error))
print(json.dumps(outcomes))
"""


def expected_outcome(value):
    return f"TypeError: {value}" if isinstance(value, TypeError) else repr(value)


def drive_example(author, library, tmp_path):
    """Every example call through both installed modules, loading library
    from the library search path."""
    code = DRIVE.format(calls=[source for source, _ in EXAMPLE_CALLS], modules=MODULE_NAMES)
    done = author.run([author.python, "-c", code], cwd=tmp_path, LD_LIBRARY_PATH=str(library.parent))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def build_with_cmake(author, tmp_path, prefix_given):
    """The installed example's own CMake project, configured with the data
    prefix given, or with only the environment's bin folder on PATH."""
    build = tmp_path / "build"
    configure = ["cmake", "-S", author.example_folder, "-B", build, "-G", "Ninja",
                 "-DCMAKE_C_FLAGS=" + " ".join(STRICT_C99[1:])]
    if prefix_given:
        configure.append(f"-DCMAKE_PREFIX_PATH={author.data}")
    for command in (configure, ["cmake", "--build", build]):
        done = author.run(command)
        assert done.returncode == 0, done.stdout + done.stderr
    return build / ENGINE_FILE


BUILDS = {
    "pkg-config": lambda author, tmp_path: compile_c_engine(
        author.example_folder / "stats_engine.c", tmp_path / ENGINE_FILE,
        author.pkg_config("--cflags").split()),
    "cmake-prefix-path": lambda author, tmp_path: build_with_cmake(author, tmp_path, prefix_given=True),
    "cmake-on-path": lambda author, tmp_path: build_with_cmake(author, tmp_path, prefix_given=False),
}


@pytest.mark.parametrize("build", sorted(BUILDS))
def test_the_c_example_builds_from_the_installation_and_runs_through_both_modules(author, tmp_path, build):
    library = BUILDS[build](author, tmp_path)
    assert defined_functions(library) == ["runMethod"]
    undefined = run_captured(["nm", "-D", "--undefined-only", str(library)], check=True).stdout.split()
    assert not [name for name in undefined if name.startswith(("Py", "_Py"))]
    expected = [expected_outcome(value) for _, value in EXAMPLE_CALLS]
    assert drive_example(author, library, tmp_path) == {name: expected for name in MODULE_NAMES}


def test_the_guide_is_installed_beside_the_example(author):
    installed = author.data / "share" / "doc" / "pyplotvane"
    assert (installed / "engine_authors.md").read_text() == GUIDE.read_text()
    for name in ("stats_engine.c", "series_engine.cpp", "CMakeLists.txt", "stats_engine_calls.txt",
                 "series_engine_calls.txt"):
        assert (installed / "example_engine" / name).read_text() == (ROOT / "examples" / "engines" / name
                                                                     ).read_text()


# Files the guide tells the reader to make or to pass, which no installation holds.
READERS_FILES = {"plotvane.dll", "./plotvane.dll", "path/to/plotvane.dll", "build/plotvane.dll",
                 "cpp/plotvane.dll", "my_engine.c", "calls.py", "your_calls.py", "Python.h"}
# A folder (ending in /) or a file name with one of these extensions, with
# the folders before it.
PATH_LIKE = re.compile(r"(?<![\w$/.-])((?:[\w.-]+/)*"
                       r"(?:[\w.-]+/|[\w-][\w.-]*\.(?:h|c|cpp|py|md|pc|cmake|txt|dll|so)))(?![\w/])")


def test_every_file_the_guide_names_is_installed(author):
    installed = {str(path.relative_to(author.data)) for path in author.data.rglob("*")}
    installed |= {name + "/" for name in installed}
    names = {path.rsplit("/", 1)[-1] for path in installed}
    missing = []
    for match in PATH_LIKE.finditer(GUIDE.read_text().replace("$prefix/", "")):
        mentioned = match.group(1)
        if mentioned in READERS_FILES or mentioned.startswith("http"):
            continue
        if mentioned.strip("/") not in names and not any(path.endswith(mentioned) for path in installed):
            missing.append(mentioned)
    assert missing == []


ROUTINES = ["toDouble", "toInt", "toBool", "toString", "freeString", "toStringArray", "freeStringArray",
            "toDoubleArray", "freeDoubleArray", "toIntArray", "freeIntArray", "fromDouble", "fromInt",
            "fromBool", "fromString", "fromBytes", "fromDoubleArray"]


def test_the_guide_says_what_every_routine_does_with_null_pointers_and_lengths():
    lines = GUIDE.read_text().splitlines()
    header = next(line for line in lines if line.startswith("| slot | routine |"))
    columns = [cell.strip() for cell in header.strip("|").split("|")]
    column = columns.index("null pointers, negative or zero lengths")
    rows = {}
    for line in lines:
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) == len(columns) and cells[0].isdigit():
            rows[cells[1].strip("`")] = cells[column]
    assert list(rows) == ROUTINES
    assert all(rows.values())
    assert all("null" in text for text in rows.values())
    assert all("negative" in rows[name] and "0" in rows[name] for name in ("fromBytes", "fromDoubleArray"))


def test_the_guide_quotes_the_example_as_it_is():
    walkthrough = GUIDE.read_text().split("## A C engine, step by step", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```c\n(.*?)```", walkthrough, re.S)
    source = (ROOT / "examples" / "engines" / "stats_engine.c").read_text()
    assert len(blocks) >= 5
    assert [block for block in blocks if block not in source] == []


def test_the_debug_option_installs_unstripped_modules_with_line_numbers(author):
    done = author.run([author.python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"])
    modules = sorted(Path(done.stdout.strip()).rglob("pyplotvane3*.so"))
    assert len(modules) == 4  # both deliverables and the engine check's counting builds
    for module in modules:
        sections = run_captured(["readelf", "-S", str(module)], check=True).stdout
        symbols = run_captured(["nm", str(module)], check=True).stdout
        assert ".debug_line" in sections, module
        assert re.search(r" t toString$", symbols, re.M), module


def definitely_lost(report):
    """The stack lines of each block valgrind reports as definitely lost."""
    records, current = [], None
    for line in report.splitlines():
        text = re.sub(r"^==\d+== ?", "", line)
        if "are definitely lost in loss record" in text:
            current = [text]
            records.append(current)
        elif current is not None and text.strip():
            current.append(text.strip())
        else:
            current = None
    return records


def valgrind_starts(python, cwd):
    """Whether valgrind can start this interpreter: it cannot under a C
    library loader it has no function redirections for (one newer than it)."""
    done = run_captured(["valgrind", "-q", str(python), "-c", "pass"], cwd=cwd)
    return "Fatal error at startup" not in done.stderr


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="needs valgrind")
def test_valgrind_names_the_routine_and_line_of_a_string_the_engine_kept(author, planted_faults_engine, tmp_path):
    if not valgrind_starts(author.python, tmp_path):
        pytest.skip("valgrind cannot start this interpreter: its C library's loader is newer than valgrind")
    done = author.run(["valgrind", "--leak-check=full", author.python, "-c",
                       "import pyplotvane3x; pyplotvane3x.callMethod('keepText', 'kept')"],
                      cwd=tmp_path, PYTHONMALLOC="malloc", LD_LIBRARY_PATH=str(planted_faults_engine.parent))
    assert done.returncode == 0, done.stderr
    # The interpreter may lose blocks of its own; the engine's are the ones
    # whose stack runs through it.
    (record,) = [lost for lost in definitely_lost(done.stderr) if any(" runMethod " in line for line in lost)]
    assert record[0].startswith("5 bytes in 1 blocks")  # "kept" and its terminator
    # The innermost frames are the allocator's; the block was made inside
    # toString, named with its line, which the engine called.
    frames = [re.sub(r"^(at|by) 0x[0-9A-F]+: ", "", line) for line in record[1:]]
    engine = next(i for i, frame in enumerate(frames) if frame.startswith("runMethod "))
    assert re.fullmatch(r"toString \(scalar_args\.cpp:\d+\)", frames[engine - 1]), record


def exported_symbols(library: Path):
    """Every symbol the library exports, of any kind."""
    listing = run_captured(["nm", "-D", "--defined-only", str(library)], check=True).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if line.strip())


# (flags of a hand-built C++ engine, whether runMethod is then its only export)
CPP_EXPORTS = [
    (["-fvisibility=hidden"], False),
    (["-fvisibility=hidden", "-fvisibility-inlines-hidden", "-Wl,--exclude-libs,ALL"], False),
    (["-fvisibility=hidden", "-Wl,--version-script=VERSION_SCRIPT"], True),
]


@pytest.mark.parametrize("flags, alone", CPP_EXPORTS, ids=["hidden", "inlines-hidden", "version-script"])
def test_only_a_version_script_keeps_a_cpp_engines_exports_to_run_method(author, tmp_path, flags, alone):
    script = author.data / "share" / "cmake" / "plotvane-engine" / "engine_exports.map"
    library = tmp_path / ENGINE_FILE
    command = ["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", "-Wl,-z,defs",
               *author.pkg_config("--cflags").split(), *[flag.replace("VERSION_SCRIPT", str(script)) for flag in flags],
               "-o", str(library), str(author.example_folder / "series_engine.cpp")]
    done = author.run(command)
    assert done.returncode == 0, done.stderr
    exported = exported_symbols(library)
    assert "runMethod" in exported
    assert (exported == ["runMethod"]) == alone, exported


def test_the_cpp_example_built_with_the_cmake_package_exports_run_method_alone(author, tmp_path):
    library = build_cpp_example(author, tmp_path)
    assert exported_symbols(library) == ["runMethod"]
    done = author.run([author.python, "-c", "import pyplotvane3x as m; print(m.callMethod('describe', 'rain', "
                       "[1.5, 3, 5])); print(m.callMethod('range', [4, -1, 2]))"],
                      cwd=tmp_path, LD_LIBRARY_PATH=str(library.parent))
    assert done.stdout.splitlines() == ["rain: 3 values from 1.5 to 5", "[-1.0, 4.0]"], done.stderr
