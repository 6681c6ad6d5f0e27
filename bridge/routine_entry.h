// Shared first steps of the table routines: the stale-exception step and the
// checks of what the engine passed.
#ifndef PLOTVANE_ROUTINE_ENTRY_H
#define PLOTVANE_ROUTINE_ENTRY_H

#include "pending_error.h"
#include "py_build.h"

// An ordinary failure left by an earlier routine of the same engine call is
// stale once the engine calls the next routine: it is cleared, since the
// interpreter rejects calls made with one set. False when the pending
// exception must reach the caller instead: the routine then fails at once,
// running no Python code and leaving it pending.
[[nodiscard]] inline bool clearStaleError() noexcept { return clearOrdinaryError(); }

// The engine gave a routine a null place to store its result.
inline void raiseNullStorage(const char *routine) noexcept {
    PyErr_Format(PyExc_SystemError, "%s() was given a null pointer to store its result", routine);
}

// Checks what the engine gave an argument routine: false with SystemError
// naming the routine when a place to store the result is null, or with
// TypeError when the object handle is null.
[[nodiscard]] inline bool argumentsGiven(const char *routine, PyObject *object, bool storageGiven) noexcept {
    if (!storageGiven) {
        raiseNullStorage(routine);
        return false;
    }
    if (object == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() was given a null object handle", routine);
        return false;
    }
    return true;
}

// The first step of an argument routine: the stale-exception step, then the
// checks of what the engine gave. False when the routine is to fail.
[[nodiscard]] inline bool enterArgumentRoutine(const char *routine, PyObject *object, bool storageGiven) noexcept {
    return clearStaleError() && argumentsGiven(routine, object, storageGiven);
}

#endif
