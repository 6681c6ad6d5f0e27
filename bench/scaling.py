"""Time per element against n for the list and numpy paths, both builds and
the limit loop, as a table and a plot."""

from __future__ import annotations

from pathlib import Path
from typing import Dict, List

import data
import timing
from figures import engine_call

CONTESTANTS = ("pinned", "stable", "limit")


def sizes(largest_power: int) -> List[int]:
    """10^3, 10^4, ... 10^largest_power."""
    return [10 ** p for p in range(3, largest_power + 1)]


def _point(calls: Dict[str, object], value, n: int, repeats: int) -> Dict[str, float]:
    """ns per element of each contestant for one input of n elements."""
    times = timing.best_per_call(calls, lambda: value, repeats)
    return {"n": n, **{label: times[label] / n for label in CONTESTANTS}}


def measure(s, modules: Dict[str, object], ns: List[int],
            repeats: int) -> Dict[str, List[Dict[str, float]]]:
    """The per-element times of the list-of-floats and float64 numpy paths
    of modules (pinned and stable)."""
    builds = {label: engine_call(module, "sumDoubles") for label, module in modules.items()}
    rows: Dict[str, List[Dict[str, float]]] = {"list": [], "numpy": []}
    for n in ns:
        floats = data.float_list(n)
        rows["list"].append(_point({**builds, "limit": s.reference.sumDoubles}, floats, n, repeats))
        del floats
        f64 = data.float_array(s.numpy, n)
        rows["numpy"].append(_point({**builds, "limit": s.reference.sumDoublesBuffer}, f64, n, repeats))
        del f64
    return rows


def table(rows: Dict[str, List[Dict[str, float]]]) -> str:
    """The per-element times as plain text."""
    lines = [f"{'path':<6} {'n':>10} " + " ".join(f"{c + ' ns/el':>14}" for c in CONTESTANTS)]
    for path, points in rows.items():
        for p in points:
            lines.append(f"{path:<6} {p['n']:>10,} " + " ".join(f"{p[c]:>14.3f}" for c in CONTESTANTS))
    return "\n".join(lines)


def plot(rows: Dict[str, List[Dict[str, float]]], path: Path) -> None:
    """Writes the per-element times as a PNG, one panel per path."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    titles = {"list": "list of floats -> toDoubleArray", "numpy": "numpy float64 -> toDoubleArray"}
    styles = {"pinned": "o-", "stable": "s-", "limit": "^--"}
    labels = {"pinned": "pyplotvane32 (pinned)", "stable": "pyplotvane3x (stable ABI)",
              "limit": "limit loop"}
    figure, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    for axis, (key, points) in zip(axes, rows.items()):
        ns = [p["n"] for p in points]
        for c in CONTESTANTS:
            axis.plot(ns, [p[c] for p in points], styles[c], label=labels[c])
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel("elements n")
        axis.set_ylabel("ns per element")
        axis.set_title(titles[key])
        axis.grid(True, which="both", alpha=0.3)
        axis.legend()
    figure.suptitle("Time per element against n (best of repeats, data in allocation order)")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
