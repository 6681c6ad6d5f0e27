# Run beside the engine's copy: only the files and links beside the engine
# are there, not its folders, pipes or sockets.
import os


def calls(callMethod):
    here = sorted(os.listdir("."))
    assert "below" not in here and "pipe" not in here and "socket" not in here, here
    assert "data.txt" in here and "link.txt" in here, here
    print("data.txt links:", os.stat("data.txt").st_nlink)  # one copy for both modules' runs, linked
    callMethod("giveBack", "a")
