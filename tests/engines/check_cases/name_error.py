def calls(callMethod):
    callMethod("giveBack", "a")
    callMethod("giveBack", name_never_defined)
