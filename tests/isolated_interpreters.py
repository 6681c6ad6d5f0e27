"""Isolated subinterpreters, each with its own interpreter lock, through
whichever interface the running interpreter has: concurrent.interpreters
(3.14 on), or the private _interpreters (3.13) and _xxsubinterpreters
(3.12). MISSING names why there is none, else it is None."""

import sys

MISSING = None
try:
    from concurrent import interpreters as _public
except ImportError:
    _public = None
    _private = None
    if sys.version_info >= (3, 12):  # before, every subinterpreter shares the main one's lock
        try:
            import _interpreters as _private
        except ImportError:
            try:
                import _xxsubinterpreters as _private
            except ImportError:
                pass
    if _private is None:
        MISSING = f"Python {sys.version_info[0]}.{sys.version_info[1]} has no isolated subinterpreters"


class ExecFailed(Exception):
    """Code run in an isolated interpreter raised; the text is its account."""


class Isolated:
    """One isolated interpreter, closed by close() or on leaving a with block."""

    def __init__(self):
        if _public is not None:
            self._interpreter = _public.create()
        elif sys.version_info >= (3, 13):
            self._interpreter = _private.create("isolated")
        else:
            self._interpreter = _private.create(isolated=True)

    def run(self, code: str) -> None:
        """Runs code in the interpreter; ExecFailed when it raises."""
        if _public is not None:
            try:
                self._interpreter.exec(code)
            except _public.ExecutionFailed as failure:
                raise ExecFailed(str(failure)) from None
        elif sys.version_info >= (3, 13):
            failure = _private.exec(self._interpreter, code)
            if failure is not None:
                raise ExecFailed(f"{failure.type.__name__}: {failure.msg}")
        else:
            try:
                _private.run_string(self._interpreter, code)
            except _private.RunFailedError as failure:
                raise ExecFailed(str(failure)) from None

    def close(self) -> None:
        if _public is not None:
            self._interpreter.close()
        else:
            _private.destroy(self._interpreter)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
