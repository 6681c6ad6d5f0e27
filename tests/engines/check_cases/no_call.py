def calls(callMethod):
    pass
