// TextUtf8's reading: in place as the build can (buffer_reader.h), and
// otherwise encoded into a bytes object held.
#include "text_utf8.h"

#include "buffer_reader.h"

bool TextUtf8::read(PyObject *text) noexcept {
    int inPlace = readAsciiTextInPlace(text, &data, &length);
    return inPlace == 0 ? encodeIntoBytes(text) : inPlace == 1;
}

bool TextUtf8::encodeIntoBytes(PyObject *text) noexcept {
    bytes_ = OwnedRef::steal(PyUnicode_AsUTF8String(text));
    char *buffer = nullptr;
    if (!bytes_ || PyBytes_AsStringAndSize(bytes_.get(), &buffer, &length) != 0) {
        return false;
    }
    data = buffer;
    return true;
}
