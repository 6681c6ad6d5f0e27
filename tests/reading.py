"""Reads an argument through the stand-in engine's probe of a table routine."""


def read(call, routine, value):
    """(return code, type of the exception left pending or None, value)."""
    rc, error, delivered = call("read", routine, value)
    return rc, type(error) if error is not None else None, delivered

