// Raising Python exceptions from the C texts of the engine and the loader.
#ifndef PLOTVANE_PYTHON_ERRORS_H
#define PLOTVANE_PYTHON_ERRORS_H

#include "py_ref.h"

#include <string.h>  // after Python.h, as the interpreter asks

// Raises the exception type with a text decoded from UTF-8, invalid bytes
// replaced, so that any message becomes that exception.
inline void raiseWithMessage(PyObject *type, const char *message) noexcept {
    OwnedRef text = OwnedRef::steal(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(strlen(message)), "replace"));
    if (!text) {
        return;
    }
    PyErr_SetObject(type, text.get());
}

#endif
