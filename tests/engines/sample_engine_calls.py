"""Calls of the sample chart engine for the engine check: every method, and
a failure of every argument, as a function, since most calls need the id
that createChart returned."""


def calls(callMethod):
    callMethod("version")
    chart = callMethod("createChart", 640, 400)
    callMethod("setTitle", chart, "Daily temperature")
    callMethod("setLabels", chart, ["Mon", "Tue", "Wed"])
    callMethod("setPalette", chart, ["0x3366cc", 0xDC3912])
    callMethod("addLine", chart, "Inland", [18.5, 21.0, 24.2], "0x3366cc")
    callMethod("addBars", chart, "Rain (mm)", (value for value in [2, 0, 5]))
    callMethod("render", chart)
    for arguments in [
        ("createChart", 10, 400),
        ("setTitle", chart, 5),
        ("setLabels", chart, ["a", 1]),
        ("setPalette", chart, [1, None]),
        ("setPalette", chart, [0x123456, -1]),
        ("addLine", chart, 1, [1]),
        ("addLine", chart, "s", [1, "x"]),
        ("addLine", chart, "s", [1], "blue"),
        ("addBars", chart, "s", [1, 2e300]),
        ("render", "one"),
        ("draw",),
    ]:
        try:
            callMethod(*arguments)
        except TypeError:
            pass  # the engine's failure; the check has recorded it
    callMethod("freeChart", chart)
    try:
        callMethod("render", chart)
    except TypeError:
        pass
