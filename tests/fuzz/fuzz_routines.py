"""Coverage-guided fuzzer of the conversion routines of both modules through
the stand-in engine (atheris over libFuzzer). Runs the modules of the build
that PLOTVANE_BUILD_DIR names (else of this interpreter's build in
build/tests/, built first). Either

    python3 tests/fuzz/fuzz_routines.py -max_total_time=60 build/fuzz/corpus tests/fuzz/corpus

with libFuzzer's arguments, which searches and grows the first corpus folder,
or

    python3 tests/fuzz/fuzz_routines.py --replay FOLDER...

which runs every input of the folders once, uninstrumented (for the
sanitizer build, whose runtime would take over libFuzzer's coverage hooks).
A check that fails raises Mismatch; libFuzzer then writes the input as
crash-<hash>, which belongs in tests/fuzz/corpus as a regression case. That
folder also holds a sample of an earlier long run's corpus, one input for
each kind of object and outcome of the routines, which seeds every search."""

import importlib
import sys
import tempfile
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent)]

import atheris  # noqa: E402

import build_support  # noqa: E402


def load_modules():
    """Both deliverables beside the stand-in engine, imported here."""
    folder = Path(tempfile.mkdtemp(prefix="plotvane-fuzz-"))
    build_support.lay_out(build_support.build(), folder)
    sys.path.insert(0, str(folder))
    return [importlib.import_module(name) for name in build_support.MODULE_NAMES]


def replay(folders):
    """Runs each input of the folders once; a mismatch names its file."""
    import fuzz_checks

    modules = load_modules()
    paths = sorted(path for folder in folders for path in Path(folder).iterdir() if path.is_file())
    for path in paths:
        try:
            fuzz_checks.check_input(path.read_bytes(), modules)
        except fuzz_checks.Mismatch as mismatch:
            raise SystemExit(f"{path}: {mismatch}") from None
    print(f"replayed {len(paths)} inputs")


def fuzz(arguments):
    """libFuzzer's search, guided by the coverage of the object recipes and
    of the model."""
    with atheris.instrument_imports():
        import conversion_rules  # noqa: F401
        import fuzz_checks
        import fuzz_objects  # noqa: F401
    modules = load_modules()
    atheris.Setup(arguments, lambda data: fuzz_checks.check_input(data, modules))
    atheris.Fuzz()


def main():
    # Casting warnings of numpy and the like, alike for the model and the module.
    warnings.simplefilter("ignore")
    if sys.argv[1:2] == ["--replay"]:
        replay(sys.argv[2:])
    else:
        fuzz(sys.argv)


if __name__ == "__main__":
    main()
