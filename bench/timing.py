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


# The shortest timed sample: every sample holds at least this many ns of
# calls, so that one slow call, a timer tick or a page fault never makes a
# figure on its own.
SAMPLE_NS = 20e6


def _sample(call: Callable, make_arg: Callable, number: int) -> int:
    """ns of number calls call(arg), each with a fresh make_arg() made
    before the clock starts; results are dropped at once."""
    args = [make_arg() for _ in range(number)]
    start = time.perf_counter_ns()
    for arg in args:
        call(arg)
    elapsed = time.perf_counter_ns() - start
    del args
    return elapsed


def _count_filling(timed: Callable[[int], int], start: int, budget_ns: float) -> int:
    """The smallest count found, from start on, whose run timed(count) takes
    at least budget_ns: doubled, or scaled up at once where the last run
    says by how much."""
    count = start
    while True:
        elapsed = max(timed(count), 1)
        if elapsed >= budget_ns:
            return count
        count = max(count * 2, math.ceil(count * budget_ns * 1.2 / elapsed))


def calls_filling(call: Callable, make_arg: Callable, budget_ns: float = SAMPLE_NS) -> int:
    """How many calls of call fill at least budget_ns, found from one call
    after one untimed warm-up call."""
    call(make_arg())
    return _count_filling(lambda number: _sample(call, make_arg, number), 1, budget_ns)


def best_per_call(contestants: Dict[str, Callable], make_arg: Callable, repeats: int,
                  budget_ns: float = SAMPLE_NS) -> Dict[str, float]:
    """Minimum over repeats of the mean time in ns of one call f(arg), each
    contestant's sample at least budget_ns long (a sample that came out
    shorter is taken again with more calls). Each timed sample follows one
    untimed call of the same contestant, so that it starts warm: its memory
    mapped and its data cached as far as they fit."""
    best = {label: math.inf for label in contestants}
    enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        numbers = {label: calls_filling(call, make_arg, budget_ns) for label, call in contestants.items()}
        labels = list(contestants)
        for repeat in range(repeats):
            for label in _rotated(labels, repeat):
                call = contestants[label]
                call(make_arg())
                elapsed = _sample(call, make_arg, numbers[label])
                while elapsed < budget_ns:
                    numbers[label] *= 2
                    elapsed = _sample(call, make_arg, numbers[label])
                best[label] = min(best[label], elapsed / numbers[label])
    finally:
        if enabled:
            gc.enable()
    return best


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


def _loop_ns(loop: Callable, function, iterations: int) -> int:
    """ns of one run of loop over iterations."""
    span = range(iterations)
    start = time.perf_counter_ns()
    loop(function, span)
    return time.perf_counter_ns() - start


def _iterations_filling(loop: Callable, function, budget_ns: float) -> int:
    """How many iterations of loop fill at least budget_ns."""
    return _count_filling(lambda iterations: _loop_ns(loop, function, iterations), 1000, budget_ns)


def best_call_overhead(functions: Dict[str, Callable], arity: int, repeats: int,
                       budget_ns: float = SAMPLE_NS) -> Dict[str, float]:
    """Minimum over repeats of the ns per call of f(0, ..., 0), less the
    bare loop's ns per iteration; every sample at least budget_ns long, each
    repeat led by another function."""
    loop = make_call_loop(arity)
    best = {label: math.inf for label in functions}
    base = math.inf
    enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        base_iterations = _iterations_filling(_empty_loop, None, budget_ns)
        iterations = {label: _iterations_filling(loop, function, budget_ns)
                      for label, function in functions.items()}
        labels = list(functions)
        for repeat in range(repeats):
            base = min(base, _loop_ns(_empty_loop, None, base_iterations) / base_iterations)
            for label in _rotated(labels, repeat):
                function = functions[label]
                count = iterations[label]
                best[label] = min(best[label], _loop_ns(loop, function, count) / count)
    finally:
        if enabled:
            gc.enable()
    return {label: max(value - base, 0.0) for label, value in best.items()}
