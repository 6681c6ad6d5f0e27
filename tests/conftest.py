import importlib
import sys

import pytest

import author_environment
import build_support
from routine_cases import PINNED, STABLE


@pytest.fixture(scope="session")
def artifacts():
    # A build that fails ends the run with the compiler's first errors,
    # shown once, instead of failing every test that needs the build.
    try:
        return build_support.build()
    except build_support.BuildFailed as failure:
        pytest.exit(str(failure), returncode=1)


@pytest.fixture(scope="session")
def installed(artifacts, tmp_path_factory):
    """Both modules with the stand-in engine beside them, importable here."""
    folder = build_support.lay_out(artifacts, tmp_path_factory.mktemp("installed"))
    sys.path.insert(0, str(folder))
    yield folder
    sys.path.remove(str(folder))


@pytest.fixture(scope="session")
def installed_modules(installed):
    """Both deliverables imported once; held here, since loading another copy
    of a module from another file replaces it in sys.modules."""
    return {name: importlib.import_module(name) for name in build_support.MODULE_NAMES}


@pytest.fixture(params=build_support.MODULE_NAMES)
def mod(request, installed_modules):
    """Each deliverable in turn, imported in this process."""
    return installed_modules[request.param]


@pytest.fixture
def call(mod):
    return mod.callMethod


@pytest.fixture(params=[f"{STABLE}-beside-{PINNED}"])
def both(request, installed_modules):
    """The stable-ABI module's callMethod and the pinned one's."""
    return installed_modules[STABLE].callMethod, installed_modules[PINNED].callMethod


@pytest.fixture(scope="session")
def author(tmp_path_factory):
    """The project as pip installs it for an engine author, with debug
    symbols, in a fresh virtual environment of this test run's own."""
    pytest.importorskip("scikit_build_core", reason="the build backend has no release for this interpreter")
    return author_environment.install(tmp_path_factory.mktemp("author_wheel"),
                                      tmp_path_factory.mktemp("author_venv"))


@pytest.fixture(scope="session")
def example_engine(author, tmp_path_factory):
    """The installed C example engine, built with the strict C99 flags and
    the include path that pkg-config gives."""
    library = tmp_path_factory.mktemp("example_engine") / build_support.ENGINE_FILE
    return author_environment.compile_c_engine(author.example_folder / "stats_engine.c", library,
                                               author.pkg_config("--cflags").split())


@pytest.fixture(scope="session")
def planted_faults_engine(author, tmp_path_factory):
    """The test-only engine with one fault a method, built against the
    installed header."""
    library = tmp_path_factory.mktemp("planted_faults_engine") / build_support.ENGINE_FILE
    return author_environment.compile_c_engine(build_support.ROOT / "tests" / "engines" / "planted_faults_engine.c",
                                               library, author.pkg_config("--cflags").split())
