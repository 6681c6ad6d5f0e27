import importlib
import sys

import pytest

import build_support


@pytest.fixture(scope="session")
def artifacts():
    return build_support.build()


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
