"""Value series whose axes the sample engine's tests check, and the drawing
of the compared charts, shared with the script that draws them on each
platform for comparison."""

# Each series' axis must have round, enclosing ticks.
TICK_CASES = [
    [0.3, 0.7], [98, 102], [-5, 1234], [1e-6, 3.3e-6], [1e12, 5.5e12], [-0.001, -0.0004],
    [7, 7], [0, 0], [1e15, 1e15 + 1], [-1e300, 1e300], [2.5e-300, 2.5e-300], [0.3, 0.6],
]

# Series whose ticks are given exactly: each end of the series lies on a round
# tick (or the series is padded to round ticks), reached only when the step
# and the division by it do not lose the last bit. The texts are as drawn,
# the axis's power of ten last when it has one.
EXACT_TICKS = [
    ([0.3, 0.6], "0.3 0.4 0.5 0.6"),  # 0.3 / 0.1 is a hair below 3
    ([1e-6, 3.3e-6], "1.0\u00b5 1.5\u00b5 2.0\u00b5 2.5\u00b5 3.0\u00b5 3.5\u00b5"),
    ([2.5e-300, 2.5e-300], "-6 -4 -2 0 2 4 6 \u00d710\u207b\u00b2\u2079\u00b9"),
    ([-1e300, 1e300], "-1.0 -0.5 0.0 0.5 1.0 \u00d710\u00b3\u2070\u2070"),
    ([0.1, 0.3], "0.10 0.15 0.20 0.25 0.30"),
]

# Charts whose drawing is compared across platforms besides the tick series:
# (width, labels or None, [(method, name, values)]).
DRAWN_CHARTS = [
    (640, None, [("addLine", "s", [1e12, 3.5e12, 2e12])]),
    (640, None, [("addLine", "s", [2e-5, 8e-5])]),
    (640, ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"],
     [("addLine", "s", [3, 1, 4, 1, 5, 9, 2])]),
    (640, ["Northern Distribution Centre", "Harbour Road Warehouse", "Airport Logistics Park",
           "City Centre Store"], [("addBars", "s", [5, 3, 4, 2])]),
    (640, ["label %d" % i for i in range(300)], [("addLine", "s", [i % 17 for i in range(300)])]),
    (640, None, [("addLine", name, [i, i + 1]) for i, name in enumerate("abcdefghijkl")]),
    (640, None, [("addLine", "dense", [(i * 7919) % 1000 / 10.0 for i in range(100000)])]),
]


def drawn_chart(call, width, labels, series) -> bytes:
    """The SVG of one of DRAWN_CHARTS drawn through call; the chart is freed
    however the drawing ends."""
    chart = call("createChart", width, 400)
    try:
        if labels is not None:
            call("setLabels", chart, labels)
        for method, name, values in series:
            call(method, chart, name, values)
        return call("render", chart)
    finally:
        call("freeChart", chart)
