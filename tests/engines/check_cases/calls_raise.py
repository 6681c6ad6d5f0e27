def calls(callMethod):
    callMethod("giveBack", "a")
    raise ValueError("a fault of the calls file itself")
