// RawNumbers: the one place beside py_build.h where the builds differ. The
// pinned build reads the buffer protocol; the stable-ABI build, whose
// baseline has none, asks the object for its bytes (tobytes()) and reads the
// format from its attributes.
#include <string.h>

#include "pending_error.h"
#include "py_build.h"

namespace {

// The outcome of a step that could not be had: false, with an ordinary
// failure cleared and one that must propagate left pending.
bool cannotTake() {
    (void)clearOrdinaryError();
    return false;
}

// Copies text into a format field; false when it does not fit.
bool copyFormat(const char *text, char (&format)[8]) {
    size_t length = strlen(text);
    if (length >= sizeof format) {
        return false;
    }
    memcpy(format, text, length + 1);
    return true;
}

}  // namespace

#ifdef Py_LIMITED_API

namespace {

// The object's attribute as a Py_ssize_t; false (nothing pending) if absent.
bool sizeAttribute(PyObject *object, const char *name, Py_ssize_t *value) {
    OwnedRef attribute = OwnedRef::steal(PyObject_GetAttrString(object, name));
    if (!attribute || !PyLong_Check(attribute.get())) {
        return cannotTake();
    }
    *value = PyLong_AsSsize_t(attribute.get());
    if (*value == -1 && PyErr_Occurred() != nullptr) {
        return cannotTake();
    }
    return true;
}

// A text object (borrowed; null allowed) copied into format, after prefix.
bool textValue(PyObject *value, const char *prefix, char (&format)[8]) {
    OwnedRef bytes = value != nullptr && PyUnicode_Check(value)
                         ? OwnedRef::steal(PyUnicode_AsUTF8String(value))
                         : OwnedRef();
    if (!bytes) {
        return cannotTake();
    }
    char text[16];
    const char *utf8 = PyBytes_AsString(bytes.get());
    if (strlen(prefix) + strlen(utf8) >= sizeof text) {
        return false;
    }
    strcpy(text, prefix);
    strcat(text, utf8);
    return copyFormat(text, format);
}

// The object's text attribute copied into format, after prefix.
bool textAttribute(PyObject *object, const char *name, const char *prefix, char (&format)[8]) {
    OwnedRef attribute = OwnedRef::steal(PyObject_GetAttrString(object, name));
    return textValue(attribute.get(), prefix, format);
}

// Format text and item size of an array.array, a memoryview or a numpy array.
bool describe(PyObject *object, char (&format)[8], Py_ssize_t *itemSize) {
    if (!sizeAttribute(object, "itemsize", itemSize)) {
        return false;
    }
    OwnedRef typecode = OwnedRef::steal(PyObject_GetAttrString(object, "typecode"));
    if (typecode) {
        return textValue(typecode.get(), "", format);  // array.array: 1-D, native
    }
    if (!clearOrdinaryError()) {
        return false;
    }
    Py_ssize_t dimensions = 0;
    if (!sizeAttribute(object, "ndim", &dimensions) || dimensions != 1) {
        return false;
    }
    if (Py_TYPE(object) == &PyMemoryView_Type) {
        return textAttribute(object, "format", "", format);
    }
    OwnedRef dtype = OwnedRef::steal(PyObject_GetAttrString(object, "dtype"));
    char order[8];
    if (!dtype || !textAttribute(dtype.get(), "byteorder", "", order)) {
        return cannotTake();
    }
    const char *prefix = order[0] == '<' ? "<" : order[0] == '>' ? ">" : "";
    return textAttribute(dtype.get(), "char", prefix, format);
}

}  // namespace

bool RawNumbers::take(PyObject *object) noexcept {
    release();
    Py_ssize_t size = 0;
    if (!describe(object, format, &size) || size <= 0) {
        return false;
    }
    OwnedRef bytes = OwnedRef::steal(PyObject_CallMethod(object, "tobytes", nullptr));
    if (!bytes || !PyBytes_Check(bytes.get())) {
        return cannotTake();
    }
    Py_ssize_t total = PyBytes_Size(bytes.get());
    if (total < 0 || total % size != 0) {
        return cannotTake();
    }
    data = PyBytes_AsString(bytes.get());
    length = total;
    itemSize = size;
    bytes_ = std::move(bytes);
    return true;
}

void RawNumbers::release() noexcept {
    bytes_.reset();
    data = nullptr;
    length = 0;
}

#else

bool RawNumbers::take(PyObject *object) noexcept {
    release();
    if (PyObject_GetBuffer(object, &view_, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
        return cannotTake();
    }
    held_ = true;
    if (view_.ndim != 1 || view_.format == nullptr || view_.itemsize <= 0 ||
        view_.len % view_.itemsize != 0 || !copyFormat(view_.format, format)) {
        release();
        return false;
    }
    data = static_cast<const char *>(view_.buf);
    length = view_.len;
    itemSize = view_.itemsize;
    return true;
}

void RawNumbers::release() noexcept {
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
    data = nullptr;
    length = 0;
}

#endif
