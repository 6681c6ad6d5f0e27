// What the scalar routines share with the array routines: the element rules
// without the stale-exception step, for use on every item, and the checks of
// what the engine gave a routine.
#ifndef PLOTVANE_SCALAR_ARGS_H
#define PLOTVANE_SCALAR_ARGS_H

#include <stdint.h>

#include "call_frame.h"
#include "compiler.h"
#include "py_ref.h"

// The float conversion of toDouble: false with the exception pending.
bool readDouble(PyObject *object, double *value) noexcept;
// The rules of toInt: rounding, unsigned range, exact integers modulo 2^32,
// hexadecimal text.
bool readInt(PyObject *object, int32_t *value) noexcept;
// The rules of toString for an element of toStringArray: UTF-8 of texts,
// bytes unchanged, emptyString; each text in a block of its own size.
bool readString(PyObject *object, char **value) noexcept;
// Frees an element that readString delivered (emptyString and null are kept).
void freeArrayString(char *value) noexcept;

// The engine gave a routine a null place to store its result: SystemError
// naming the routine.
void raiseNullStorage(const char *routine) noexcept;

// Raises the failure of an argument routine that the engine gave a null
// place to store its result (SystemError naming the routine) or a null
// object handle (TypeError); returns false.
bool refuseArguments(const char *routine, PyObject *object, bool storageGiven) noexcept;

// The first step of an argument routine: the stale-exception step, then the
// checks of what the engine gave. False when the routine is to fail, with
// SystemError naming the routine when a place to store the result is null,
// or with TypeError when the object handle is null. Inline, so that a call
// in which nothing failed pays two tests for it.
[[nodiscard]] inline bool enterArgumentRoutine(const RoutineCall &call, const char *routine, PyObject *object,
                                               bool storageGiven) noexcept {
    if (!call.clearStaleError()) {
        return false;
    }
    return PLOTVANE_LIKELY(object != nullptr && storageGiven) || refuseArguments(routine, object, storageGiven);
}

#endif
