"""Times every figure and gathers, for each, every build's time, the limit
loop's, the peers' and the ratios to the limit, with the verdicts of the
targets that hold on this interpreter."""

from __future__ import annotations

import math
import sys
from typing import Callable, Dict, List, Optional

import timing
from figures import CallFigure, Figure, Targets, engine_call


# The contestant name of the stable ABI's limit loop.
STABLE_LIMIT = "stable limit"


def _limits(figure) -> Dict[str, Callable]:
    """The figure's limit loops: the full API's and, if it has one, the stable ABI's."""
    limits = {"limit": figure.limit}
    if figure.stable_limit is not None:
        limits[STABLE_LIMIT] = figure.stable_limit
    return limits


def pinned_of(build: str) -> Optional[str]:
    """The pinned build that a stable build is held against ('stable' ->
    'pinned', 'base stable' -> 'base pinned'); None for a pinned build."""
    return build.replace("stable", "pinned") if "stable" in build else None


def _verdicts(times: Dict[str, float], builds: List[str], limit: float,
              targets: Optional[Dict[str, object]]) -> Dict[str, Dict[str, Optional[bool]]]:
    """For each build, whether each target that holds was met (None: no target)."""
    met: Dict[str, Dict[str, Optional[bool]]] = {}
    for build in builds:
        counterpart = pinned_of(build)
        goal = targets and targets["stable" if counterpart else "pinned"]
        over = targets and counterpart and targets["over_pinned"]
        beat = targets["beat"] if targets else []
        met[build] = {
            "ratio": None if not goal or limit <= 0 else times[build] / limit <= goal,
            "over_pinned": None if not over else times[build] / times[counterpart] <= over,
            "beats": None if not beat else all(times[build] < times[peer] for peer in beat),
        }
    return met


def _record(key: str, title: str, n: int, target_row: bool, limit_label: str,
            times: Dict[str, float], builds: List[str], peers: List[str],
            targets: Optional[Targets]) -> Dict[str, object]:
    """One figure's entry: times in ns per call and ratios to the limit."""
    limit = times["limit"]
    ratio = (lambda t: t / limit) if limit > 0 else (lambda t: math.nan)
    resolved = None if targets is None else targets.resolved(sys.version_info[:2])
    return {
        "name": key,
        "title": title,
        "n": n,
        "target_row": target_row,
        "limit": {"label": limit_label, "ns": limit},
        "builds": {build: {"ns": times[build], "ratio": ratio(times[build])} for build in builds},
        "peers": {peer: {"ns": times[peer], "ratio": ratio(times[peer])} for peer in peers},
        "targets": resolved,
        "met": _verdicts(times, builds, limit, resolved),
        "stable_limit": {"ns": times[STABLE_LIMIT]} if STABLE_LIMIT in times else None,
        "over_stable_limit": {build: times[build] / times[STABLE_LIMIT] for build in builds
                              if "stable" in build and times.get(STABLE_LIMIT, 0) > 0},
    }


def check_results(figure: Figure, builds: Dict[str, Callable]) -> None:
    """Fails loudly when a build's result differs from the limit loop's."""
    expected = figure.limit(figure.make_arg())
    for label, call in builds.items():
        got = call(figure.make_arg())
        if got != expected:
            raise AssertionError(f"{figure.key}: {label} gave {got!r}, the limit loop {expected!r}")


def sequence_figure(figure: Figure, modules: Dict[str, object], repeats: int) -> Dict[str, object]:
    """Times one sequence figure, every sample at least 20 ms of calls."""
    builds = {label: engine_call(module, figure.method) for label, module in modules.items()}
    if figure.check:
        check_results(figure, builds)
    contestants = {**builds, **_limits(figure), **figure.peers}
    times = timing.best_per_call(contestants, figure.make_arg, repeats)
    drop = getattr(figure.make_arg, "drop", None)
    if drop is not None:
        drop()
    entry = _record(figure.key, figure.title, figure.n, figure.target_row, figure.limit_label, times,
                    list(builds), list(figure.peers), figure.targets)
    entry["peer_row"] = figure.peer_row
    return entry


def call_figure(figure: CallFigure, modules: Dict[str, object], repeats: int) -> Dict[str, object]:
    """Times one call-overhead figure."""
    builds = {label: module.callMethod for label, module in modules.items()}
    functions = {**builds, **_limits(figure), **figure.peers}
    times = timing.best_call_overhead(functions, figure.arity, repeats)
    return _record(figure.key, figure.title, figure.arity, figure.target_row, figure.limit_label,
                   times, list(builds), list(figure.peers), figure.targets)
