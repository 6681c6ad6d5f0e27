// The interpreter's Py_buffer as its stable ABI fixes it from 3.11 on, for
// the stable-ABI build, whose limited headers of the 3.2 baseline do not
// declare it. The pinned build's storage reader checks this layout against
// its headers' own.
#ifndef PLOTVANE_STABLE_BUFFER_LAYOUT_H
#define PLOTVANE_STABLE_BUFFER_LAYOUT_H

#include "py_ref.h"

struct StableBufferLayout {
    void *buf;
    PyObject *obj;
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char *format;
    Py_ssize_t *shape;
    Py_ssize_t *strides;
    Py_ssize_t *suboffsets;
    void *internal;
};

#endif
