#!/usr/bin/env python3
"""Runs a Windows program under 64-bit Wine, headless, in the prefix named by
WINEPREFIX, and exits with its code. Its standard streams are pipes whatever
this process has: the Windows interpreter cannot start when one of them is a
regular file or /dev/null. What it writes is passed on as it comes.

    wine_run.py PROGRAM.exe [ARGUMENT...]

Also the CMAKE_CROSSCOMPILING_EMULATOR of the Windows builds."""

import os
import selectors
import subprocess
import sys

WINE = "/usr/lib/wine/wine64"


def environment() -> dict:
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # No Mono or Gecko installers; no WMI, through which platform.uname()
    # of 3.12 and newer aborts under Wine; no debugger waiting on a crash.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,wbemprox,winedbg.exe="
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def relay(process: subprocess.Popen) -> None:
    """Copies the program's output until it has ended and its pipes are
    drained. The pipes may never reach their end: Wine's own services, when
    this run started them, hold copies of them."""
    selector = selectors.DefaultSelector()
    for source, target in ((process.stdout, sys.stdout.buffer), (process.stderr, sys.stderr.buffer)):
        os.set_blocking(source.fileno(), False)
        selector.register(source, selectors.EVENT_READ, target)
    while selector.get_map():
        ended = process.poll() is not None
        for key, _ in selector.select(timeout=0 if ended else 0.1):
            chunk = key.fileobj.read(65536)
            if chunk:
                key.data.write(chunk)
                key.data.flush()
            elif chunk == b"":
                selector.unregister(key.fileobj)
        if ended and not selector.select(timeout=0):
            return


def main(arguments: list) -> int:
    if "WINEPREFIX" not in os.environ:
        print("wine_run.py: WINEPREFIX names no prefix", file=sys.stderr)
        return 2
    process = subprocess.Popen([WINE, *arguments], env=environment(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdin.close()
    relay(process)
    return process.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
