"""The end-to-end row: one chart of 7 series of 10 points drawn through the
sample engine (createChart, setLabels, 7 x addLine, render, freeChart), timed
for each build, and the bridge's share of its instructions against the
engine's, counted by callgrind in a process of its own.

    python bench/chart_row.py FOLDER MODULE   (the counting process, under callgrind)
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Dict, Optional

SERIES = 7
POINTS = 10
# Charts drawn in the counting process; the counts are per chart.
COUNTED_CHARTS = 50
# The table routines: what the engine calls back into the bridge for.
TABLE_ROUTINES = (
    "toDouble", "toInt", "toBool", "toString", "freeString", "toStringArray", "freeStringArray",
    "toDoubleArray", "freeNumberArray", "toIntArray", "fromDouble", "fromInt", "fromBool",
    "fromString", "fromBytes", "fromDoubleArray",
)


def chart_data():
    """The labels and the 7 series of 10 points, as a program computes them."""
    labels = [f"P{i + 1}" for i in range(POINTS)]
    series = [(f"series {k + 1}", [float((i * 37 + k * 11) % 97) + 0.5 for i in range(POINTS)])
              for k in range(SERIES)]
    return labels, series


def draw(call: Callable, labels, series) -> bytes:
    """One chart through callMethod, from creation to freeing."""
    chart = call("createChart", 640, 400)
    call("setLabels", chart, labels)
    for name, values in series:
        call("addLine", chart, name, values)
    svg = call("render", chart)
    call("freeChart", chart)
    return svg


def timed(builds: Dict[str, object], repeats: int) -> Dict[str, float]:
    """Best time in ns of one chart for each build."""
    import timing

    labels, series = chart_data()
    contestants = {label: (lambda call: lambda _: draw(call, labels, series))(module.callMethod)
                   for label, module in builds.items()}
    return timing.best_per_call(contestants, lambda: None, repeats)


def _inclusive(annotated: str, function: str) -> int:
    """The inclusive instruction count of a function in callgrind_annotate's
    output, summed over its entries (0 when absent)."""
    total = 0
    pattern = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+\S*:" + re.escape(function) + r"(?:\(|\s|$)")
    for line in annotated.splitlines():
        match = pattern.match(line)
        if match:
            total += int(match.group(1).replace(",", ""))
    return total


def instruction_share(folder: Path, module: str, python: str = sys.executable) -> Optional[Dict[str, float]]:
    """Instructions per chart inside callMethod, split into the engine's own
    (runMethod less the table routines it calls) and the bridge's (the rest:
    dispatch and every conversion); None without valgrind."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        return None
    out = Path(tempfile.mkdtemp(prefix="plotvane-chart-")) / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    "--toggle-collect=callMethod(*", python, __file__, str(folder), module],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                               check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    shutil.rmtree(out.parent, ignore_errors=True)
    total = _inclusive(annotated, "callMethod")
    engine = _inclusive(annotated, "runMethod") - sum(_inclusive(annotated, r) for r in TABLE_ROUTINES)
    if total <= 0:
        return None
    return {"per_chart": total / COUNTED_CHARTS, "engine": engine / COUNTED_CHARTS,
            "bridge": (total - engine) / COUNTED_CHARTS, "bridge_share": (total - engine) / total}


def main() -> int:
    """The counting process: draws COUNTED_CHARTS charts with one module."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import subjects

    module = subjects.load_file(sys.argv[2], Path(sys.argv[1]))
    labels, series = chart_data()
    for _ in range(COUNTED_CHARTS):
        draw(module.callMethod, labels, series)
    return 0


if __name__ == "__main__":
    sys.exit(main())
