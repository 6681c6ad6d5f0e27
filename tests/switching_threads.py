"""Runs workers in threads that the interpreter switches between as often as
it can, so that calls in progress on several threads interleave."""

import sys
import threading


def run_switching(worker, arguments):
    """Runs worker(argument) in one thread per argument and waits for all."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        workers = [threading.Thread(target=worker, args=(argument,)) for argument in arguments]
        for started in workers:
            started.start()
        for joined in workers:
            joined.join()
    finally:
        sys.setswitchinterval(interval)
