"""The peer table as a bar chart, drawn by the sample engine itself through
the module: for each peer row, each build's time over the best peer's and
over the best binding tool's (1.0 = as fast). Written as SVG, and as PNG
where rsvg-convert (librsvg2-bin) is found."""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List, Optional

import bench_build
import report

# Short names of the rows, under the bars.
SHORT = {"list_floats_to_doubles": "list", "numpy_float64_to_doubles": "numpy",
         "array_double_to_doubles": "array('d')", "list_texts_to_strings": "texts"}
COLOURS = {"pinned / best peer": "0x3366cc", "stable / best peer": "0x99bbee",
           "pinned / best binding tool": "0xdc3912", "stable / best binding tool": "0xf4a582"}


def short_label(name: str) -> str:
    """'numpy_float64_to_doubles_1000' -> 'numpy 1000'."""
    for prefix, short in SHORT.items():
        if name.startswith(prefix):
            size = name[len(prefix):].lstrip("_")
            return f"{short} {size}".strip()
    return name


def series(rows: List[Dict[str, object]]) -> Dict[str, List[float]]:
    """The four bar series: each build over the best peer and over the best tool."""
    drawn: Dict[str, List[float]] = {name: [] for name in COLOURS}
    for row in rows:
        for build in ("pinned", "stable"):
            for key, label in (("best", "best peer"), ("tool", "best binding tool")):
                peer = row[key]
                value = row["builds"][build] / peer["ns"] if peer else 0.0
                drawn[f"{build} / {label}"].append(round(value, 3))
    return drawn


def draw(document: Dict[str, object], build_dir: Path, stable_module: Path, out: Path) -> Optional[Path]:
    """Draws the first interpreter's peer rows into out (.svg, and .png when
    rsvg-convert is there); returns the picture written, None without rows."""
    rows = report.peer_rows(document)
    if not rows:
        return None
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import subjects

    folder = Path(tempfile.mkdtemp(prefix="plotvane-peer-chart-"))
    shutil.copy2(stable_module, folder / stable_module.name)
    shutil.copy2(bench_build.sample_engine(build_dir), folder / "plotvane.dll")
    call = subjects.load_file("pyplotvane3x", folder).callMethod
    chart = call("createChart", 960, 480)
    try:
        call("setTitle", chart, f"time over the best peer's, Python {document['meta']['version']} "
                                f"(1.0 = as fast; lower is better)")
        call("setLabels", chart, [short_label(row["name"]) for row in rows])
        for name, values in series(rows).items():
            call("addBars", chart, name, values, COLOURS[name])
        call("addLine", chart, "as fast as the peer", [1.0] * len(rows), 0x666666)
        svg = call("render", chart)
    finally:
        call("freeChart", chart)
    picture = out.with_suffix(".svg")
    picture.write_bytes(svg)
    converter = shutil.which("rsvg-convert")
    if converter is None:
        print("note: rsvg-convert not found (apt package librsvg2-bin); the peer chart is SVG only",
              file=sys.stderr)
        return picture
    png = out.with_suffix(".png")
    subprocess.run([converter, "-o", str(png), str(picture)], check=True)
    return png
