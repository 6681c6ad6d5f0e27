"""The benchmark's results as a text table, a Markdown table and JSON."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Dict, List


def duration(ns: float) -> str:
    """A time in ns with a readable unit."""
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.1f} ns"


def _target_text(entry: Dict[str, object], build: str) -> str:
    """The build's target ratio and whether it was met, or '' without one."""
    targets = entry["targets"]
    if not targets:
        return ""
    met = entry["met"]
    beaten = all(met[f"{build}_beats_{peer}"] for peer in targets["beat"])
    ok = met[f"{build}_ratio"] and beaten
    return f"<={targets[build]} {'met' if ok else 'MISSED'}"


def _peer_text(entry: Dict[str, object]) -> str:
    """The peers' ratios to the limit, on one line."""
    return ", ".join(f"{name} {p['ratio']:.2f}x" for name, p in entry["peers"].items())


def text_table(entries: List[Dict[str, object]]) -> str:
    """Every figure on one line: limit time, both builds' times and ratios, peers' ratios."""
    header = (f"{'figure':<30} {'limit':>10} {'pinned':>10} {'ratio':>6} {'target':>13}"
              f" {'stable':>10} {'ratio':>6} {'target':>13}  peers (ratio to limit)")
    lines = [header, "-" * len(header)]
    for e in entries:
        lines.append(
            f"{e['name']:<30} {duration(e['limit']['ns']):>10}"
            f" {duration(e['pinned_ns']):>10} {e['pinned_ratio']:>5.2f}x {_target_text(e, 'pinned'):>13}"
            f" {duration(e['stable_ns']):>10} {e['stable_ratio']:>5.2f}x {_target_text(e, 'stable'):>13}"
            f"  {_peer_text(e)}")
    return "\n".join(lines)


def markdown_table(entries: List[Dict[str, object]]) -> str:
    """The same table in Markdown, for the README."""
    lines = ["| figure | limit loop | pinned | stable | targets (pinned / stable) | peers, ratio to limit |",
             "|---|---|---|---|---|---|"]
    for e in entries:
        t = e["targets"]
        targets = f"<={t['pinned']}x / <={t['stable']}x" if t else ""
        lines.append(
            f"| {e['title']} | {duration(e['limit']['ns'])} | {e['pinned_ratio']:.2f}x"
            f" | {e['stable_ratio']:.2f}x | {targets} | {_peer_text(e)} |")
    return "\n".join(lines)


def write_json(path: Path, meta: Dict[str, object], entries: List[Dict[str, object]],
               scaling: Dict[str, object] | None) -> None:
    """Writes everything measured as JSON."""
    path.parent.mkdir(parents=True, exist_ok=True)
    document = {"meta": meta, "figures": entries, "scaling": scaling}
    path.write_text(json.dumps(document, indent=2) + "\n")
