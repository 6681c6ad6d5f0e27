"""Best-of-several timing with the collector off: every contestant of a
figure is timed in turn within each repeat, so that drift of the machine
touches all of them alike."""

from __future__ import annotations

import gc
import math
import time
from typing import Callable, Dict, List


def _rotated(labels: List[str], start: int) -> List[str]:
    """The labels in turn from position start on: each repeat leads with
    another contestant, so that none is always first after the others."""
    start %= len(labels)
    return labels[start:] + labels[:start]


def best_per_call(contestants: Dict[str, Callable], make_arg: Callable, repeats: int,
                  number: int) -> Dict[str, float]:
    """Minimum over repeats of the mean time in ns of number calls f(arg),
    each with a fresh make_arg() made before the clock starts. Each timed run
    follows one untimed call of the same contestant, so that it starts warm:
    its memory mapped and its data cached as far as they fit."""
    best = {label: math.inf for label in contestants}
    enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        labels = list(contestants)
        for repeat in range(repeats):
            for label in _rotated(labels, repeat):
                call = contestants[label]
                call(make_arg())
                args = [make_arg() for _ in range(number)]
                start = time.perf_counter_ns()
                for arg in args:
                    call(arg)
                elapsed = time.perf_counter_ns() - start
                del args
                best[label] = min(best[label], elapsed / number)
    finally:
        if enabled:
            gc.enable()
    return best


def calls_for(call: Callable, make_arg: Callable, budget_ns: float) -> int:
    """How many calls fill about budget_ns, judged from one call."""
    arg = make_arg()
    start = time.perf_counter_ns()
    call(arg)
    once = max(time.perf_counter_ns() - start, 1)
    return max(1, int(budget_ns // once))


def _loop_source(arity: int) -> str:
    """A function that calls f(0, ..., 0) with arity arguments, iterations times."""
    args = ", ".join(["0"] * arity)
    return (
        "def loop(f, iterations):\n"
        "    for _ in iterations:\n"
        f"        f({args})\n"
    )


def _empty_loop(f, iterations):
    """The bare loop, whose cost is taken off every call-overhead figure."""
    for _ in iterations:
        pass


def make_call_loop(arity: int) -> Callable:
    """A compiled loop calling its function with arity constant arguments."""
    namespace: dict = {}
    exec(compile(_loop_source(arity), f"<call loop {arity}>", "exec"), namespace)
    return namespace["loop"]


def best_call_overhead(functions: Dict[str, Callable], arity: int, repeats: int,
                       iterations: int) -> Dict[str, float]:
    """Minimum over repeats of the ns per call of f(0, ..., 0), less the
    bare loop's ns per iteration."""
    loop = make_call_loop(arity)
    span = range(iterations)
    best = {label: math.inf for label in functions}
    base = math.inf
    enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        for _ in range(repeats):
            start = time.perf_counter_ns()
            _empty_loop(None, span)
            base = min(base, (time.perf_counter_ns() - start) / iterations)
            for label, function in functions.items():
                start = time.perf_counter_ns()
                loop(function, span)
                best[label] = min(best[label], (time.perf_counter_ns() - start) / iterations)
    finally:
        if enabled:
            gc.enable()
    return {label: max(value - base, 0.0) for label, value in best.items()}
