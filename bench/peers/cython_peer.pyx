# cython: language_level=3, boundscheck=False, wraparound=False
# The conversions a Cython author writes by hand, each into a malloc'd array
# followed by the same work as the bench engine's (consume.h): a typed loop
# over a list, a typed memoryview over any float64 buffer (copied, as the
# engine owns its array).
from libc.stdlib cimport malloc, free
from libc.string cimport memcpy
from libc.stdint cimport int64_t

cdef extern from "consume.h":
    double sumDoubleArray(const double *array, int64_t count)


def sumDoubles(list values):
    cdef Py_ssize_t n = len(values), i
    cdef double *array = <double *>malloc(n * sizeof(double) + 1)
    if array == NULL:
        raise MemoryError()
    try:
        for i in range(n):
            array[i] = <double>values[i]
        return sumDoubleArray(array, n)
    finally:
        free(array)


def sumDoublesArray(const double[::1] values):
    cdef Py_ssize_t n = values.shape[0]
    cdef double *array = <double *>malloc(n * sizeof(double) + 1)
    if array == NULL:
        raise MemoryError()
    try:
        if n > 0:
            memcpy(array, &values[0], n * sizeof(double))
        return sumDoubleArray(array, n)
    finally:
        free(array)
