// Shared first step of every table routine.
#ifndef PLOTVANE_ROUTINE_ENTRY_H
#define PLOTVANE_ROUTINE_ENTRY_H

#include "py_build.h"

// An exception left by an earlier failed routine of the same engine call is
// stale once the engine calls the next routine: a routine runs as if nothing
// were pending, since the interpreter rejects calls made with one set.
inline void clearStaleError() noexcept {
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
    }
}

#endif
