"""The stable-ABI module uses only symbols of the stable ABI's baseline, and
on Windows links the version-independent python3.dll alone."""

import sys
from pathlib import Path

import pytest

from build_support import ROOT, WINDOWS
from pe_image import PEImage

sys.path.insert(0, str(ROOT / "scripts"))
from abi3_verdict import abi3_faults  # noqa: E402

pytestmark = pytest.mark.architecture


def test_stable_abi_module_stays_within_the_baseline(artifacts):
    if WINDOWS:
        return check_windows_imports(artifacts.module("pyplotvane3x"))
    # Earlier releases count a local copy of an inline function, such as
    # Py_TYPE in a build without optimisation, as a use of the interpreter's.
    pytest.importorskip("abi3audit", minversion="0.0.25",
                        reason="abi3audit 0.0.25 or later, which needs Python 3.9, is not installed")
    assert abi3_faults(sys.executable, artifacts.module("pyplotvane3x"), artifacts.debug_build("pyplotvane3x")) == []


def check_windows_imports(module):
    """The module imports from python3.dll and no version's own DLL, and only
    names that the running interpreter's python3.dll offers (abi3audit, which
    cannot run here, audits the same file on Linux in the Windows stage)."""
    pythons = {dll.lower(): names for dll, names in PEImage.read(module).imports().items()
               if dll.lower().startswith("python")}
    assert list(pythons) == ["python3.dll"]
    offered = {export.name for export in PEImage.read(Path(sys.executable).parent / "python3.dll").exports()}
    assert sorted(set(pythons["python3.dll"]) - offered) == []
