"""Draws the SVG that must come out the same on every platform: the README's
examples, run as scripts through each module, a chart of every series of the
tick tests, and the charts of the drawing tests. The modules and the sample engine come from the build that
build_support finds (PLOTVANE_BUILD_DIR, or a build of its own on Linux),
or with --installed from this interpreter's installation (a wheel with the
sample engine installed by pip).

    python draw_charts.py [--installed] OUTPUT_FOLDER [MODULE...]

writes OUTPUT_FOLDER/<module>/<chart>.svg for each module (default: both),
laying the built modules and the engine out in OUTPUT_FOLDER/installed
(left there: Windows does not delete a loaded DLL)."""

import importlib
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2] / "tests"
sys.path.insert(0, str(TESTS))

import build_support  # noqa: E402
from chart_cases import DRAWN_CHARTS, EXACT_TICKS, TICK_CASES, drawn_chart  # noqa: E402

EXAMPLES = ["line_chart.py", "bar_chart.py", "dated_chart.py"]


def load(folder: Path, name: str):
    spec = importlib.util.spec_from_file_location(name, folder / build_support.module_file_name(name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def draw_ticks(call, out: Path) -> None:
    series = TICK_CASES + [values for values, _ in EXACT_TICKS]
    for number, values in enumerate(series):
        chart = call("createChart", 640, 400)
        try:
            call("addLine", chart, "series", values)
            (out / f"ticks_{number:02d}.svg").write_bytes(call("render", chart))
        finally:
            call("freeChart", chart)


def draw_charts(call, out: Path) -> None:
    for number, case in enumerate(DRAWN_CHARTS):
        (out / f"chart_{number:02d}.svg").write_bytes(drawn_chart(call, *case))


def main(output: str, *names: str) -> None:
    installed = output == "--installed"
    if installed:
        output, *names = names
    names = names or build_support.MODULE_NAMES
    if installed:
        env = dict(os.environ)
        folder = None
    else:
        artifacts = build_support.build()
        folder = build_support.lay_out(artifacts, Path(output) / "installed", modules=names, engine=None)
        shutil.copy2(artifacts.sample_engine, folder / build_support.ENGINE_FILE)
        env = dict(os.environ, PYTHONPATH=str(folder))
    for name in names:
        out = Path(output) / name
        out.mkdir(parents=True, exist_ok=True)
        for example in EXAMPLES:
            subprocess.run([sys.executable, str(build_support.ROOT / "examples" / example), "--module", name,
                            str(out)], env=env, check=True, stdout=subprocess.DEVNULL)
        call = (importlib.import_module(name) if folder is None else load(folder, name)).callMethod
        draw_ticks(call, out)
        draw_charts(call, out)


if __name__ == "__main__":
    main(*sys.argv[1:])
