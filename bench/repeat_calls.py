"""Repeated calls with one input in a fresh process, as a program that
charts its data again and again meets them: the time per call and the page
faults per call (getrusage's minor faults) after the first call. The
figure runs each contestant in a process of its own, since what the C
allocator gives back to the system between calls depends on the process's
history.

    python bench/repeat_calls.py FOLDER CONTESTANT INPUT N [--baseline FOLDER] [--repeats R]

CONTESTANT is pinned, stable, base pinned, base stable or limit; INPUT is
numpy (float64), array (array('d')) or text (N characters). Prints one JSON
object."""

from __future__ import annotations

import argparse
import gc
import json
import math
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import data  # noqa: E402
import subjects  # noqa: E402
import timing  # noqa: E402

METHODS = {"numpy": ("sumDoubles", "sumDoublesBuffer"), "array": ("sumDoubles", "sumDoublesBuffer"),
           "text": ("stringLength", "stringLength")}


def make_input(kind: str, n: int):
    """The input of the figure."""
    import numpy
    if kind == "numpy":
        return data.float_array(numpy, n)
    if kind == "array":
        return data.double_array(n)
    return data.long_text(n)


def contestant(folder: Path, baseline, label: str, kind: str):
    """The function that the figure calls with the input."""
    method, limit_method = METHODS[kind]
    if label == "limit":
        sys.path.insert(0, str(folder))
        import bench_reference
        return getattr(bench_reference, limit_method)
    base = label.startswith("base ")
    module = subjects.load_file(subjects.MODULES[label.split()[-1]], baseline if base else folder)
    call = module.callMethod
    return lambda x: call(method, x)


def minor_faults() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def measure(call, value, repeats: int) -> dict:
    """Faults of the first call; best ns per call over repeats samples of at
    least 20 ms each; faults per call over every call after the first."""
    gc.collect()
    gc.disable()
    before = minor_faults()
    call(value)
    first = minor_faults() - before
    start = time.perf_counter_ns()
    call(value)
    once = max(time.perf_counter_ns() - start, 1)
    calls = 1
    number = max(1, math.ceil(timing.SAMPLE_NS / once))
    best = math.inf
    samples = 0
    while samples < repeats:
        start = time.perf_counter_ns()
        for _ in range(number):
            call(value)
        elapsed = time.perf_counter_ns() - start
        calls += number
        if elapsed < timing.SAMPLE_NS:
            number *= 2
            continue
        best = min(best, elapsed / number)
        samples += 1
    later = minor_faults() - before - first
    gc.enable()
    return {"ns": best, "first_call_faults": first, "faults_per_call": later / calls, "calls": calls}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("contestant")
    parser.add_argument("input", choices=sorted(METHODS))
    parser.add_argument("n", type=int)
    parser.add_argument("--baseline", type=Path)
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()
    call = contestant(options.folder, options.baseline, options.contestant, options.input)
    value = make_input(options.input, options.n)
    print(json.dumps(measure(call, value, options.repeats)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
