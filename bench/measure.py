"""Times every figure and gathers, for each, both builds' times, the limit
loop's, the peers' and the ratios to the limit."""

from __future__ import annotations

import math
from typing import Dict, List

import timing
from figures import CallFigure, Figure, Targets

BUILDS = ("pinned", "stable")


def _verdicts(times: Dict[str, float], limit: float, targets: Targets | None) -> Dict[str, object]:
    """Whether each target of the figure was met."""
    if targets is None:
        return {}
    met: Dict[str, object] = {}
    for build in BUILDS:
        met[f"{build}_ratio"] = times[build] / limit <= getattr(targets, build)
        for peer in targets.beat:
            met[f"{build}_beats_{peer}"] = times[build] < times[peer]
    return met


def _record(key: str, title: str, limit_label: str, times: Dict[str, float],
            peers: List[str], targets: Targets | None) -> Dict[str, object]:
    """One figure's entry: times in ns per call and ratios to the limit."""
    limit = times["limit"]
    ratio = (lambda t: t / limit) if limit > 0 else (lambda t: math.nan)
    return {
        "name": key,
        "title": title,
        "limit": {"label": limit_label, "ns": limit},
        **{f"{build}_ns": times[build] for build in BUILDS},
        **{f"{build}_ratio": ratio(times[build]) for build in BUILDS},
        "peers": {peer: {"ns": times[peer], "ratio": ratio(times[peer])} for peer in peers},
        "targets": None if targets is None else {
            "pinned": targets.pinned, "stable": targets.stable, "beat": targets.beat},
        "met": _verdicts(times, limit, targets),
    }


def check_results(figure: Figure) -> None:
    """Fails loudly when a build's result differs from the limit loop's."""
    expected = figure.limit(figure.make_arg())
    for build in BUILDS:
        got = getattr(figure, build)(figure.make_arg())
        if got != expected:
            raise AssertionError(f"{figure.key}: {build} gave {got!r}, the limit loop {expected!r}")


def sequence_figure(figure: Figure, repeats: int) -> Dict[str, object]:
    """Times one sequence figure, each timed run about 20 ms of the limit loop's calls."""
    if figure.check:
        check_results(figure)
    contestants = {"pinned": figure.pinned, "stable": figure.stable, "limit": figure.limit,
                   **figure.peers}
    number = timing.calls_for(figure.limit, figure.make_arg, 20e6)
    times = timing.best_per_call(contestants, figure.make_arg, repeats, number)
    return _record(figure.key, figure.title, figure.limit_label, times, list(figure.peers),
                   figure.targets)


def call_figure(figure: CallFigure, repeats: int, iterations: int) -> Dict[str, object]:
    """Times one call-overhead figure."""
    functions = {"pinned": figure.pinned, "stable": figure.stable, "limit": figure.limit,
                 **figure.peers}
    times = timing.best_call_overhead(functions, figure.arity, repeats, iterations)
    return _record(figure.key, figure.title, figure.limit_label, times, list(figure.peers),
                   figure.targets)
