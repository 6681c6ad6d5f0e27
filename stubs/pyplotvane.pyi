"""Python access to the plotvane chart engine, plotvane.dll.

The same stub describes both builds of the module, pyplotvane3x (stable ABI)
and pyplotvane32 (full API).
"""
from typing import Any, Callable, TypeVar

_T = TypeVar("_T")

major_ver: int
minor_ver: int
copyright: str
id: str

def callMethod(*args: object) -> Any:
    """Forwards every argument to the engine's runMethod and returns what the
    engine made, or None; raises TypeError with the engine's message when the
    engine reports a failure."""

# Both parameters are positional-only, marked by their leading double
# underscores, which type checkers running on Python 3.6 and 3.7 read too.
def applyMethod(__func: Callable[..., _T], __args: tuple[Any, ...], *ignored: object) -> _T:
    """Calls __func(*__args). Arguments after the second are accepted and
    ignored."""
