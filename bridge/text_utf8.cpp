// TextUtf8's encoding into a bytes object held, for every text that cannot
// be read in place; reading in place is the build's (readAsciiTextInPlace,
// buffer_reader.h).
#include "text_utf8.h"

bool TextUtf8::encodeIntoBytes(PyObject *text) noexcept {
    bytes_ = OwnedRef::steal(PyUnicode_AsUTF8String(text));
    char *buffer = nullptr;
    if (!bytes_ || PyBytes_AsStringAndSize(bytes_.get(), &buffer, &length) != 0) {
        return false;
    }
    data = buffer;
    return true;
}
