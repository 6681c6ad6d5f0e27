"""The interpreter finds a module's entry function, PyInit_<name>, by name in
the library's dynamic symbol table: each built module must export it as a
global function of default visibility, whatever the interpreter's own
declaration macro says."""

import shutil

import pytest

from build_support import MODULE_NAMES, run_captured


def dynamic_symbol(library, symbol):
    """(type, binding, visibility, section index) of symbol in the library's
    dynamic symbol table, or None when it is not there."""
    listing = run_captured(["readelf", "--wide", "--dyn-syms", str(library)], check=True).stdout
    for line in listing.splitlines():
        fields = line.split()  # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) == 8 and fields[7] == symbol:
            return tuple(fields[3:7])
    return None


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_entry_function_is_exported(artifacts, name):
    if shutil.which("readelf") is None:
        pytest.skip("readelf (binutils) is not installed")
    found = dynamic_symbol(artifacts.module(name), f"PyInit_{name}")
    assert found is not None, f"PyInit_{name} is not in the dynamic symbol table"
    kind, binding, visibility, section = found
    assert (kind, binding, visibility) == ("FUNC", "GLOBAL", "DEFAULT") and section != "UND"
