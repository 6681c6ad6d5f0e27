"""The benchmark's results as text tables, a Markdown table and JSON. Each
interpreter's measuring process writes one document; the tables combine
the documents of every interpreter measured."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Dict, List, Optional

# The rows of the target table, in the order they are printed.
TARGET_ROWS = [
    "numpy_float64_to_doubles_100", "numpy_float64_to_doubles_1000",
    "array_double_to_doubles_100", "array_double_to_doubles_1000", "list_floats_to_doubles_1000",
    "numpy_float64_to_doubles_10000", "numpy_float64_to_doubles", "numpy_float64_to_doubles_10000000",
    "array_double_to_doubles_10000", "array_double_to_doubles", "array_double_to_doubles_10000000",
    "numpy_int64_to_int32", "list_floats_to_doubles_10000", "list_floats_to_doubles",
    "list_ints_to_int32", "list_texts_to_strings", "text_1mb_to_string",
    "call_0_args", "call_1_args", "call_5_args",
]


def duration(ns: float) -> str:
    """A time in ns with a readable unit."""
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.1f} ns"


def mark(verdict: Optional[bool]) -> str:
    """'ok' for a target met, 'MISS' for one missed, '' without a target."""
    return "" if verdict is None else ("ok" if verdict else "MISS")


def _build_met(entry: Dict[str, object], build: str) -> Optional[bool]:
    """Whether the build met its ratio and beat targets; None without either."""
    met = entry["met"][build]
    verdicts = [met[key] for key in ("ratio", "beats") if met[key] is not None]
    return all(verdicts) if verdicts else None


def over_pinned(entry: Dict[str, object], build: str) -> Optional[float]:
    """stable / pinned of the same source (base stable / base pinned)."""
    counterpart = build.replace("stable", "pinned")
    if counterpart == build or counterpart not in entry["builds"]:
        return None
    return entry["builds"][build]["ns"] / entry["builds"][counterpart]["ns"]


def _target_text(targets: Optional[Dict[str, object]]) -> str:
    """The targets that hold, in short: p<=pinned, s<=stable, s/p<=, beats."""
    if not targets:
        return ""
    parts = []
    for key, short in (("pinned", "p"), ("stable", "s"), ("over_pinned", "s/p")):
        if targets[key] is not None:
            parts.append(f"{short}<={targets[key]}")
    if targets["beat"]:
        parts.append("beats " + ", ".join(targets["beat"]))
    return " ".join(parts)


def _peer_text(entry: Dict[str, object]) -> str:
    """The peers' ratios to the limit, on one line."""
    return ", ".join(f"{name} {p['ratio']:.2f}x" for name, p in entry["peers"].items())


def _build_cells(entry: Dict[str, object], build: str) -> List[str]:
    """A build's ratio to the limit with its verdict and, for a stable build,
    its ratio to the pinned build with that verdict."""
    cells = [f"{entry['builds'][build]['ratio']:.2f}x {mark(_build_met(entry, build)):<4}"]
    over_stable = (entry.get("over_stable_limit") or {}).get(build)
    if over_stable is not None:
        cells[0] += f" ({over_stable:.2f}x sl)"
    over = over_pinned(entry, build)
    if over is not None:
        cells.append(f"{over:.2f} {mark(entry['met'][build]['over_pinned']):<4}")
    return cells


def _build_header(builds: List[str]) -> List[str]:
    header = []
    for build in builds:
        header.append(build)
        if "stable" in build:
            header.append(build.replace("stable", "s/p"))
    return header


def _target_rows(documents: List[Dict[str, object]]):
    """The header and rows of the target table."""
    builds = list(documents[0]["figures"][0]["builds"])
    header = ["row", "python", "limit", *_build_header(builds), "targets"]
    rows = []
    for key in TARGET_ROWS:
        for document in documents:
            entry = next((e for e in document["figures"] if e["name"] == key), None)
            if entry is None:
                continue
            cells = [entry["title"], document["meta"]["version"], duration(entry["limit"]["ns"])]
            for build in builds:
                cells += _build_cells(entry, build)
            rows.append(cells + [_target_text(entry["targets"])])
    return header, rows


def target_table(documents: List[Dict[str, object]]) -> str:
    """The target rows for every interpreter: limit time, each build's ratio
    (ratio to the limit, and stable / pinned) marked ok or MISS, the targets."""
    return _columns(*_target_rows(documents))


def repeated_table(documents: List[Dict[str, object]]) -> str:
    """The repeated-call figure for every interpreter: per contestant the ns
    per call, its ratio to the limit and the page faults per call after the
    first, the builds' marked against the faults target."""
    first = documents[0]["repeated"][0]["contestants"]
    labels = list(first)
    header = ["input", "python", *labels, "target"]
    rows = []
    for index in range(len(documents[0]["repeated"])):
        for document in documents:
            row = document["repeated"][index]
            cells = [row["title"], document["meta"]["version"]]
            for label in labels:
                result = row["contestants"][label]
                verdict = mark(row["met"].get(label))
                cells.append(f"{duration(result['ns'])} {result['ratio']:.2f}x"
                             f" {result['faults_per_call']:.1f}pf {verdict}".rstrip())
            target = row["faults_target"]
            rows.append(cells + ["" if target is None else f"faults/call <= {target}"])
    return _columns(header, rows)


def figure_table(document: Dict[str, object]) -> str:
    """Every figure of one interpreter on one line: limit time, each build's
    ratio, the targets and the peers' ratios."""
    builds = list(document["figures"][0]["builds"])
    header = ["figure", "limit", *_build_header(builds), "targets", "peers (ratio to limit)"]
    rows = []
    for entry in document["figures"]:
        cells = [entry["name"], duration(entry["limit"]["ns"])]
        for build in builds:
            cells += _build_cells(entry, build)
        rows.append(cells + [_target_text(entry["targets"]), _peer_text(entry)])
    return _columns(header, rows)


def _columns(header: List[str], rows: List[List[str]]) -> str:
    """Rows as left-aligned columns under a header and a rule."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in [header, *rows]]
    lines.insert(1, "-" * len(lines[0]))
    return "\n".join(lines)


def markdown_target_table(documents: List[Dict[str, object]]) -> str:
    """The target table in Markdown, for the README."""
    header, rows = _target_rows(documents)
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(" ".join(cell.split()) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def write_json(path: Path, meta: Dict[str, object], entries: List[Dict[str, object]],
               repeated: List[Dict[str, object]], scaling: Optional[Dict[str, object]],
               chart: Optional[Dict[str, object]] = None) -> None:
    """Writes everything one interpreter measured as JSON."""
    path.parent.mkdir(parents=True, exist_ok=True)
    document = {"meta": meta, "figures": entries, "repeated": repeated, "scaling": scaling,
                "chart": chart}
    path.write_text(json.dumps(document, indent=2) + "\n")


# What the contract, not the code, makes a row cost beside its best peer.
CONTRACT_LIMITS = {
    "numpy": "the engine owns its array, so the bridge copies it; a peer that views numpy's "
             "memory in place (nanobind, pybind11, cffi from_buffer) saves that copy",
    "array": "the same copy as for numpy",
    "list": "none beyond a malloc'd block the engine frees; the per-item rule tests exact floats",
    "texts": "each text is its own block, since freeStringArray frees element by element; "
             "a peer's std::vector<std::string> lays short texts inside its elements",
    "chart": "every call is METH_VARARGS (a tuple per call) and names its method as text",
}


def _kind(name: str) -> str:
    """The input kind of a figure, for its contract note."""
    for kind, prefix in (("numpy", "numpy_"), ("array", "array_"), ("list", "list_floats"),
                         ("texts", "list_texts")):
        if name.startswith(prefix):
            return kind
    return ""


TOOLS = ("nanobind", "pybind11", "cython")


def _best(peers: Dict[str, Dict[str, float]], tools_only: bool):
    """The fastest peer (of the binding tools only, if asked): name, ns."""
    chosen = {name: p["ns"] for name, p in peers.items()
              if not tools_only or name.split()[0] in TOOLS}
    if not chosen:
        return None
    name = min(chosen, key=chosen.get)
    return name, chosen[name]


def peer_rows(document: Dict[str, object]) -> List[Dict[str, object]]:
    """One interpreter's peer table: for each peer row, the builds' times and
    their ratios to the best peer and to the best binding tool's peer."""
    rows = []
    for entry in document["figures"]:
        if not entry.get("peer_row"):
            continue
        row = {"name": entry["name"], "title": entry["title"], "kind": _kind(entry["name"]),
               "builds": {b: r["ns"] for b, r in entry["builds"].items()}}
        for key, tools_only in (("best", False), ("tool", True)):
            best = _best(entry["peers"], tools_only)
            row[key] = None if best is None else {"name": best[0], "ns": best[1]}
        rows.append(row)
    return rows


def peer_table(documents: List[Dict[str, object]], markdown: bool = False) -> str:
    """Bridge / best peer per row and build, for every interpreter, with
    the best binding tool's peer beside it."""
    header = ["row", "python", "pinned", "stable", "best peer", "p/best", "s/best",
              "best binding tool", "p/tool", "s/tool"]
    rows = []
    for document in documents:
        for row in peer_rows(document):
            cells = [row["title"], document["meta"]["version"], duration(row["builds"]["pinned"]),
                     duration(row["builds"]["stable"])]
            for key in ("best", "tool"):
                peer = row[key]
                if peer is None:
                    cells += ["", "", ""]
                    continue
                cells += [f"{peer['name']} {duration(peer['ns'])}",
                          f"{row['builds']['pinned'] / peer['ns']:.2f}",
                          f"{row['builds']['stable'] / peer['ns']:.2f}"]
            rows.append(cells)
    if not markdown:
        return _columns(header, rows)
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def chart_table(documents: List[Dict[str, object]]) -> str:
    """The end-to-end row for every interpreter: each build's time per chart
    and, by instruction counts, the bridge's share against the engine's."""
    header = ["python", "build", "time per chart", "instructions in callMethod", "bridge", "engine",
              "bridge share"]
    rows = []
    for document in documents:
        chart = document.get("chart")
        if not chart:
            continue
        for build, result in chart["builds"].items():
            counts = (chart.get("instructions") or {}).get(build)
            cells = [document["meta"]["version"], build, duration(result["ns"])]
            if counts:
                cells += [f"{counts['per_chart']:,.0f}", f"{counts['bridge']:,.0f}",
                          f"{counts['engine']:,.0f}", f"{counts['bridge_share'] * 100:.1f}%"]
            else:
                cells += ["", "", "", ""]
            rows.append(cells)
    return _columns(header, rows) if rows else ""
