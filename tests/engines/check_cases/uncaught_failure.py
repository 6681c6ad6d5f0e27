def calls(callMethod):
    callMethod("giveBack", "a")
    callMethod("noSuchMethod")  # the engine's TypeError, not caught here
    callMethod("giveBack", "after the failure")
