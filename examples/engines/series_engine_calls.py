# The calls of the engine check for the C++ example engine, failures among
# them: every failure path must give back what it read.
def calls(callMethod):
    callMethod("version")
    callMethod("mean", [1, 2, 3, 4])
    callMethod("range", (x * x for x in range(-3, 4)))
    callMethod("describe", "rain", [1.5, 3, 5])
    for failing in (("mean", []), ("mean", ["x"]), ("describe", 7, [1]), ("describe", "a", None),
                    ("range",), ("median", [1]), ()):
        try:
            callMethod(*failing)
        except TypeError:
            pass
