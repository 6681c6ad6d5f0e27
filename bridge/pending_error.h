// Which pending exceptions the bridge may set aside, clear or replace: the
// ordinary failures of a conversion. Anything that is not an Exception
// (KeyboardInterrupt, SystemExit, GeneratorExit) and MemoryError must reach
// the caller of callMethod unchanged.
#ifndef PLOTVANE_PENDING_ERROR_H
#define PLOTVANE_PENDING_ERROR_H

#include <assert.h>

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

// An ordinary failure left by an earlier routine of the same engine call is
// stale once the engine calls the next routine: it is cleared, since the
// interpreter rejects calls made with one set. False when the pending
// exception must reach the caller instead: the routine then fails at once,
// running no Python code and leaving it pending.
[[nodiscard]] inline bool clearStaleError() noexcept {
    if (!clearOrdinaryError()) {
        return false;
    }
    assert(PyErr_Occurred() == nullptr);  // the routine starts with nothing pending
    return true;
}

#endif
