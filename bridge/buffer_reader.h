// How each build reads an object's storage in place: a numeric array's raw
// bytes (for RawNumbers::take, numeric_sources.h) and an exact text's UTF-8
// (for TextUtf8::read, text_utf8.h). One file per build, chosen by CMake's
// source lists as the platform files are: buffer_reader_pinned.cpp reads
// through the buffer protocol and the text's own UTF-8 form, always;
// buffer_reader_stable.cpp through the same calls where the running
// interpreter has them in its stable ABI, found at run time, and below that
// through numpy's array capsule, array.array's buffer_info() and copies.
// Each file defines the four functions below; what both builds share is in
// numeric_sources.cpp and text_utf8.cpp.
#ifndef PLOTVANE_BUFFER_READER_H
#define PLOTVANE_BUFFER_READER_H

#include <string.h>

#include "pending_error.h"
#include "py_build.h"

class RawNumbers;

// Takes a one-dimensional C-ordered view with its format text (0 with the
// exporter's exception pending). The stable-ABI build calls it only where
// the running interpreter has the buffer protocol.
bool getNumberBuffer(PyObject *object, BufferView *view) noexcept;

// Whether the running interpreter has the buffer protocol in the build:
// always in the pinned build, from 3.11 in the stable-ABI one.
bool bufferProtocolRuns() noexcept;

// Drops a view that getNumberBuffer took.
void dropNumberBuffer(BufferView *view) noexcept;

// Takes an array's raw bytes into the empty numbers as the build reaches
// them: through the buffer protocol where the running interpreter has it in
// the build, else (the stable-ABI build below 3.11) where a trusted array
// keeps them or as a copy, with what keeps them alive in holder. False as
// RawNumbers::take.
bool takeArrayBytes(PyObject *object, RawNumbers *numbers, OwnedRef *holder) noexcept;

// Reads an exact text's UTF-8 where the text itself keeps it, as the build
// can: 1 when read into data and length; 0 when the text is not ASCII or
// the running interpreter offers no way to read it in place, and it must be
// encoded; -1 with an exception pending.
int readAsciiTextInPlace(PyObject *text, const char **data, Py_ssize_t *length) noexcept;

// The outcome of a step that could not be had: false, with an ordinary
// failure cleared and one that must propagate left pending.
inline bool cannotTake() noexcept {
    (void)clearOrdinaryError();
    return false;
}

// Copies text into a format field; false when it does not fit.
inline bool copyFormat(const char *text, char (&format)[8]) noexcept {
    size_t length = strlen(text);
    if (length >= sizeof format) {
        return false;
    }
    memcpy(format, text, length + 1);
    return true;
}

#endif
