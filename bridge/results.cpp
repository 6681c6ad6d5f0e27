// Making result objects: fromDouble, fromInt, fromBool, fromString,
// fromBytes, fromDoubleArray. Each stores a new reference, or null with the
// interpreter's exception pending, and reports success either way.
#include "call_frame.h"
#include "conversions.h"
#include "routine_entry.h"

namespace {

// Stores the made object; a failure is noted for the dispatcher.
int32_t storeResult(PyObject *made, ObjectHandle *result) {
    if (made == nullptr) {
        CallFrame::noteResultFailure();
    }
    *result = made;
    return 1;
}

}  // namespace

extern "C" {

int32_t PLOTVANE_CDECL fromDouble(double value, ObjectHandle *result) noexcept {
    clearStaleError();
    return storeResult(PyFloat_FromDouble(value), result);
}

int32_t PLOTVANE_CDECL fromInt(int32_t value, ObjectHandle *result) noexcept {
    clearStaleError();
    return storeResult(PyLong_FromLong(value), result);
}

int32_t PLOTVANE_CDECL fromBool(int32_t flag, ObjectHandle *result) noexcept {
    clearStaleError();
    return storeResult(PyLong_FromLong(flag != 0 ? 1 : 0), result);
}

int32_t PLOTVANE_CDECL fromString(const char *value, ObjectHandle *result) noexcept {
    clearStaleError();
    return storeResult(resultTextFromUtf8(value != nullptr ? value : ""), result);
}

int32_t PLOTVANE_CDECL fromBytes(const char *bytes, int32_t length, ObjectHandle *result) noexcept {
    clearStaleError();
    return storeResult(PyBytes_FromStringAndSize(bytes, length), result);
}

int32_t PLOTVANE_CDECL fromDoubleArray(const double *array, int32_t count, ObjectHandle *result) noexcept {
    clearStaleError();
    OwnedRef list = OwnedRef::steal(PyList_New(count));
    if (!list) {
        return storeResult(nullptr, result);
    }
    for (int32_t i = 0; i < count; ++i) {
        PyObject *item = PyFloat_FromDouble(array[i]);
        if (item == nullptr) {
            return storeResult(nullptr, result);
        }
        PyList_SetItem(list.get(), i, item);
    }
    return storeResult(list.release(), result);
}

}  // extern "C"
