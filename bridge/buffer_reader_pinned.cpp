// The pinned build's storage reader: every array's bytes through the buffer
// protocol, and an ASCII text's UTF-8 as the text itself keeps it.
#include "buffer_reader.h"
#include "numeric_sources.h"
#include "stable_buffer_layout.h"

// The stable-ABI build's view layout, checked against these headers' own.
static_assert(sizeof(StableBufferLayout) == sizeof(Py_buffer) &&
                  offsetof(StableBufferLayout, buf) == offsetof(Py_buffer, buf) &&
                  offsetof(StableBufferLayout, obj) == offsetof(Py_buffer, obj) &&
                  offsetof(StableBufferLayout, len) == offsetof(Py_buffer, len) &&
                  offsetof(StableBufferLayout, itemsize) == offsetof(Py_buffer, itemsize) &&
                  offsetof(StableBufferLayout, readonly) == offsetof(Py_buffer, readonly) &&
                  offsetof(StableBufferLayout, ndim) == offsetof(Py_buffer, ndim) &&
                  offsetof(StableBufferLayout, format) == offsetof(Py_buffer, format) &&
                  offsetof(StableBufferLayout, shape) == offsetof(Py_buffer, shape) &&
                  offsetof(StableBufferLayout, strides) == offsetof(Py_buffer, strides) &&
                  offsetof(StableBufferLayout, suboffsets) == offsetof(Py_buffer, suboffsets) &&
                  offsetof(StableBufferLayout, internal) == offsetof(Py_buffer, internal),
              "the stable ABI's Py_buffer layout");

// A successful call holds a reference to the exporter in the view until dropNumberBuffer gives it
// back; a failed one leaves nothing to drop.
bool getNumberBuffer(PyObject *object, BufferView *view) noexcept {
    return PyObject_GetBuffer(object, view, kNumberBufferFlags) == 0;
}

bool bufferProtocolRuns() noexcept { return true; }

// The view's data, shape and strides pointers must not be used after this, since the exporter may
// then move or free its storage.
void dropNumberBuffer(BufferView *view) noexcept { PyBuffer_Release(view); }

// The holder parameter goes unnamed because it is left untouched here: no capsule or bytes copy
// arises that it would have to keep alive.
bool takeArrayBytes(PyObject *object, RawNumbers *numbers, OwnedRef *) noexcept {
    return numbers->takeBuffer(object);
}

int readAsciiTextInPlace(PyObject *text, const char **data, Py_ssize_t *length) noexcept {
    // An ASCII text's characters are its UTF-8, stored with a NUL after them.
    if (!PyUnicode_IS_ASCII(text)) {
        return 0;
    }
    *data = static_cast<const char *>(PyUnicode_DATA(text));
    *length = PyUnicode_GET_LENGTH(text);
    return 1;
}
