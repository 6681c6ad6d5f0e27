"""The fuzzer's kept inputs (tests/fuzz/corpus): regression cases and a
minimised corpus of earlier runs, replayed through its checks."""

import sys
from pathlib import Path

import pytest

from build_support import WINDOWS

if WINDOWS:
    pytest.skip("atheris, through which the fuzzer's checks read their inputs, has no Windows build",
                allow_module_level=True)
# The checks draw objects from the inputs with the fuzzer's own data provider.
pytest.importorskip("atheris", reason="atheris has no release for this interpreter")

FUZZ = Path(__file__).resolve().parent / "fuzz"
sys.path.insert(0, str(FUZZ))

import fuzz_checks  # noqa: E402

KEPT = sorted((FUZZ / "corpus").iterdir())


@pytest.mark.parametrize("path", KEPT, ids=[path.name[:12] for path in KEPT])
def test_kept_fuzz_input_follows_the_rules(mod, path):
    fuzz_checks.check_input(path.read_bytes(), [mod])
