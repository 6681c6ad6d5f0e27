// The pinned build's storage reader: every array's bytes through the buffer
// protocol, and an ASCII text's UTF-8 as the text itself keeps it.
#include "buffer_reader.h"
#include "numeric_sources.h"
#include "text_utf8.h"

bool getNumberBuffer(PyObject *object, BufferView *view) noexcept {
    return PyObject_GetBuffer(object, view, kNumberBufferFlags) == 0;
}

void dropNumberBuffer(BufferView *view) noexcept { PyBuffer_Release(view); }

bool RawNumbers::take(PyObject *object) noexcept {
    drop();
    return takeBuffer(object);
}

bool TextUtf8::read(PyObject *text) noexcept {
    if (PyUnicode_IS_ASCII(text)) {
        data = PyUnicode_AsUTF8AndSize(text, &length);
        return data != nullptr;
    }
    return encodeIntoBytes(text);
}
