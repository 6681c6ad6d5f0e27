"""The benchmark's inputs. Lists are made fresh in allocation order: each
item is a new object created right after the one before it, so that the
items lie in memory in list order, as a program that builds its data in a
loop has them. (Shuffled items cost every reader about three times as
much through cache misses; that would measure the memory, not the code.)"""

from __future__ import annotations

import array

SHORT_TEXT_COUNT = 100_000
LONG_TEXT_BYTES = 1_000_000


def float_list(n: int) -> list:
    """n distinct float objects, allocated in order."""
    return [i * 0.5 + 0.25 for i in range(n)]


def int_list(n: int) -> list:
    """The ints 0 .. n-1, allocated in order (the smallest are shared)."""
    return list(range(n))


def float_array(numpy, n: int):
    """A float64 numpy array of the values of float_list(n)."""
    return numpy.arange(n, dtype=numpy.float64) * 0.5 + 0.25


def float_series(pandas, numpy, n: int):
    """A float64 pandas Series of the values of float_list(n), by a year-like
    index that is not the positions."""
    return pandas.Series(float_array(numpy, n), index=numpy.arange(n) + 2000)


def double_array(n: int) -> array.array:
    """An array.array('d') of the values of float_list(n)."""
    return array.array("d", float_list(n))


def int_array(numpy, n: int, dtype):
    """A numpy array of the ints 0 .. n-1 of the given type."""
    return numpy.arange(n, dtype=dtype)


def short_texts(n: int = SHORT_TEXT_COUNT) -> list:
    """n short ASCII labels, allocated in order."""
    return [f"label {i}" for i in range(n)]


def long_text(size: int = LONG_TEXT_BYTES) -> str:
    """One ASCII text of size characters."""
    return ("abcdefghij" * (size // 10 + 1))[:size]
