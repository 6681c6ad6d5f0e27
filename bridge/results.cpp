// Making result objects: fromDouble, fromInt, fromBool, fromString,
// fromBytes, fromDoubleArray. Each stores a new reference, or null with the
// interpreter's exception pending, and reports success either way. A failure
// is noted for the dispatcher, so that the call raises instead of returning.
#include <assert.h>

#include "call_frame.h"
#include "conversions.h"
#include "pending_error.h"
#include "py_build.h"
#include "scalar_args.h"

namespace {

// The exit of every result routine: stores the made object where the
// engine can take it, notes a failure for the dispatcher, and succeeds.
int32_t storeResult(RoutineCall &call, PyObject *made, ObjectHandle *result) {
    // Either the object was made or its failure's exception is pending.
    assert((PyErr_Occurred() == nullptr) ^ (made == nullptr));
    if (made == nullptr) {
        call.noteResultFailure();
    }
    if (result != nullptr) {
        *result = made;
    }
    return 1;
}

// The first step of a result routine: false when nothing is to be made,
// with an exception pending. That is so with an exception pending that must
// propagate, and with a null place to store the object (SystemError naming
// the routine).
bool enterResultRoutine(const RoutineCall &call, const char *routine, ObjectHandle *result) {
    if (!call.clearStaleError()) {
        return false;
    }
    if (result == nullptr) {
        raiseNullStorage(routine);
        return false;
    }
    return true;
}

// Checks the pointer and length of a native block: false with ValueError for
// a negative length, or for a null pointer with a length above 0.
bool blockGiven(const char *routine, const void *data, int32_t length) {
    if (length < 0) {
        PyErr_Format(PyExc_ValueError, "%s() was given a negative length", routine);
        return false;
    }
    if (data == nullptr && length > 0) {
        PyErr_Format(PyExc_ValueError, "%s() was given a null pointer with a length above 0", routine);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int32_t PLOTVANE_CDECL fromDouble(double value, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromDouble", result)) {
        return storeResult(call, nullptr, result);
    }
    return storeResult(call, PyFloat_FromDouble(value), result);
}

int32_t PLOTVANE_CDECL fromInt(int32_t value, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromInt", result)) {
        return storeResult(call, nullptr, result);
    }
    return storeResult(call, PyLong_FromLong(value), result);
}

int32_t PLOTVANE_CDECL fromBool(int32_t flag, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromBool", result)) {
        return storeResult(call, nullptr, result);
    }
    return storeResult(call, PyLong_FromLong(flag != 0 ? 1 : 0), result);
}

int32_t PLOTVANE_CDECL fromString(const char *value, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromString", result)) {
        return storeResult(call, nullptr, result);
    }
    return storeResult(call, resultTextFromUtf8(value != nullptr ? value : ""), result);
}

int32_t PLOTVANE_CDECL fromBytes(const char *bytes, int32_t length, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromBytes", result)) {
        return storeResult(call, nullptr, result);
    }
    if (!blockGiven("fromBytes", bytes, length)) {
        return storeResult(call, nullptr, result);
    }
    return storeResult(call, PyBytes_FromStringAndSize(bytes != nullptr ? bytes : "", length), result);
}

int32_t PLOTVANE_CDECL fromDoubleArray(const double *array, int32_t count, ObjectHandle *result) noexcept {
    RoutineCall call;
    if (!enterResultRoutine(call, "fromDoubleArray", result)) {
        return storeResult(call, nullptr, result);
    }
    if (!blockGiven("fromDoubleArray", array, count)) {
        return storeResult(call, nullptr, result);
    }
    OwnedRef list = OwnedRef::steal(PyList_New(count));
    if (!list) {
        return storeResult(call, nullptr, result);
    }
    for (int32_t i = 0; i < count; ++i) {
        PyObject *item = PyFloat_FromDouble(array[i]);
        if (item == nullptr) {
            return storeResult(call, nullptr, result);
        }
        PyList_SetItem(list.get(), i, item);
    }
    return storeResult(call, list.release(), result);
}

}  // extern "C"
