// The UTF-8 form of an exact text read without leaving a cached copy in it.
#ifndef PLOTVANE_TEXT_UTF8_H
#define PLOTVANE_TEXT_UTF8_H

#include "buffer_reader.h"
#include "py_ref.h"

// The UTF-8 form of an exact text, as encode("utf_8") gives it, NUL-ended,
// with its length in bytes. No UTF-8 copy is ever left cached inside the
// text: an ASCII text is its own UTF-8 and is read in place, as the build's
// storage reader can (buffer_reader.h); any other is encoded into storage
// of this object (text_utf8.cpp).
class TextUtf8 {
public:
    TextUtf8() noexcept = default;
    TextUtf8(const TextUtf8 &) = delete;
    TextUtf8 &operator=(const TextUtf8 &) = delete;

    // Reads an exact text; false with the encoder's exception pending.
    bool read(PyObject *text) noexcept;

    const char *data = nullptr;
    Py_ssize_t length = 0;

private:
    bool encodeIntoBytes(PyObject *text) noexcept;
    OwnedRef bytes_;
};

// Inline, so that each text read costs one call where it is read in place.
inline bool TextUtf8::read(PyObject *text) noexcept {
    int inPlace = readAsciiTextInPlace(text, &data, &length);
    return inPlace == 0 ? encodeIntoBytes(text) : inPlace == 1;
}

#endif
