// Which pending exceptions the bridge may set aside, clear or replace: the
// ordinary failures of a conversion. Anything that is not an Exception
// (KeyboardInterrupt, SystemExit, GeneratorExit) and MemoryError must reach
// the caller of callMethod unchanged.
#ifndef PLOTVANE_PENDING_ERROR_H
#define PLOTVANE_PENDING_ERROR_H

#include "py_ref.h"

// True for an exception type that must reach the caller unchanged.
inline bool mustPropagate(PyObject *type) noexcept {
    return !PyErr_GivenExceptionMatches(type, PyExc_Exception) ||
           PyErr_GivenExceptionMatches(type, PyExc_MemoryError);
}

// True when the pending exception is one that must reach the caller.
inline bool propagatingErrorPending() noexcept {
    PyObject *type = PyErr_Occurred();  // borrowed
    return type != nullptr && mustPropagate(type);
}

// Clears a pending ordinary failure. False, leaving it pending, when the
// pending exception is one that must reach the caller.
[[nodiscard]] inline bool clearOrdinaryError() noexcept {
    PyObject *type = PyErr_Occurred();  // borrowed
    if (type == nullptr) {
        return true;
    }
    if (mustPropagate(type)) {
        return false;
    }
    PyErr_Clear();
    return true;
}

#endif
