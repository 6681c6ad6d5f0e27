// Everything in which the stable-ABI build and the pinned build differ.
// Code elsewhere calls these helpers and never tests Py_LIMITED_API itself.
#ifndef PLOTVANE_PY_BUILD_H
#define PLOTVANE_PY_BUILD_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef Py_LIMITED_API
inline constexpr bool kStableAbiBuild = true;
inline constexpr int kModuleApiVersion = PYTHON_ABI_VERSION;
#else
inline constexpr bool kStableAbiBuild = false;
inline constexpr int kModuleApiVersion = PYTHON_API_VERSION;
#endif

// True when the object's type is bytes or a subclass of it.
inline bool isBytesObject(PyObject *object) noexcept {
#ifdef Py_LIMITED_API
    return (PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_BYTES_SUBCLASS) != 0;
#else
    return (Py_TYPE(object)->tp_flags & Py_TPFLAGS_BYTES_SUBCLASS) != 0;
#endif
}

// A new text object made from a compiled-in C string (module attributes).
inline PyObject *textFromCString(const char *text) noexcept {
#ifdef Py_LIMITED_API
    PyObject *bytes = PyBytes_FromString(text);
    if (bytes == nullptr) {
        return nullptr;
    }
    PyObject *decoded = PyObject_CallMethod(bytes, "decode", "(ss)", "utf_8", "replace");
    Py_DECREF(bytes);
    return decoded;
#else
    return PyUnicode_FromString(text);
#endif
}

// A new text object for an engine's result string: invalid UTF-8 is replaced
// in the stable-ABI build and refused (null, UnicodeDecodeError) in the pinned.
inline PyObject *resultTextFromUtf8(const char *text) noexcept {
#ifdef Py_LIMITED_API
    return textFromCString(text);
#else
    return PyUnicode_FromString(text);
#endif
}

#endif
