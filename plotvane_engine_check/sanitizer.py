"""The sanitizer runtimes for a checked run: those the engine was linked
with, else gcc's AddressSanitizer and UndefinedBehaviorSanitizer. The
interpreter is not instrumented, so they are preloaded into it; even an
engine built without them then has every free of a block checked (a block
given back twice, or one that the module never handed out)."""

import os
import re
import subprocess

RUNTIMES = ("libasan", "libubsan")


class SanitizerError(Exception):
    pass


def linked_runtimes(engine):
    """Paths of the sanitizer runtimes the engine library needs, in load order."""
    try:
        listing = subprocess.run(["ldd", engine], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 universal_newlines=True).stdout
    except OSError:
        return []
    found = {}
    for match in re.finditer(r"^\s*(\S+) => (\S+)", listing, re.M):
        for runtime in RUNTIMES:
            if match.group(1).startswith(runtime + ".so"):
                found[runtime] = match.group(2)
    return [found[runtime] for runtime in RUNTIMES if runtime in found]


def compiler_runtimes():
    """gcc's runtimes, for an engine built without them."""
    paths = []
    for runtime in RUNTIMES:
        try:
            path = subprocess.run(["gcc", "-print-file-name={}.so".format(runtime)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  universal_newlines=True).stdout.strip()
        except OSError:
            return []
        if os.path.isabs(path) and os.path.exists(path):
            paths.append(os.path.realpath(path))
    return paths


def sanitized_environment(engine, base):
    """base set up to run the interpreter with the runtimes preloaded."""
    runtimes = linked_runtimes(engine) or compiler_runtimes()
    if not runtimes:
        raise SanitizerError("no sanitizer runtime found: build the engine with "
                             "-fsanitize=address,undefined, or install gcc")
    environment = dict(base)

    def ahead(name, value, separator):
        existing = environment.get(name)
        environment[name] = value + (separator + existing if existing else "")

    ahead("LD_PRELOAD", " ".join(runtimes), " ")
    # The interpreter does not free everything at exit: no leak report; a
    # given ASAN_OPTIONS still wins, coming later.
    ahead("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1", ":")
    ahead("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", ":")
    # Every Python object from the C allocator, so that the sanitizer sees
    # an object released once too often.
    environment["PYTHONMALLOC"] = "malloc"
    return environment
