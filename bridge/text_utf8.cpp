// TextUtf8: the UTF-8 form of an exact text without a UTF-8 copy left
// cached inside it. An ASCII text is its own UTF-8 and is read in place:
// the pinned build asks the text directly; the stable-ABI build calls the C
// function of str.isascii and PyUnicode_AsUTF8AndSize, both found at run
// time (3.10 and later). Any other text, and every text where the running
// interpreter lacks either, is encoded into a bytes object held here.
#include "py_build.h"

bool TextUtf8::encodeIntoBytes(PyObject *text) noexcept {
    bytes_ = OwnedRef::steal(PyUnicode_AsUTF8String(text));
    char *buffer = nullptr;
    if (!bytes_ || PyBytes_AsStringAndSize(bytes_.get(), &buffer, &length) != 0) {
        return false;
    }
    data = buffer;
    return true;
}

#ifdef Py_LIMITED_API

bool TextUtf8::read(PyObject *text) noexcept {
    auto isAscii = reinterpret_cast<PyCFunction>(interpreterFunction(InterpreterFunction::kTextIsAscii));
    auto inPlace = reinterpret_cast<const char *(*)(PyObject *, Py_ssize_t *)>(
        interpreterFunction(InterpreterFunction::kTextAsUtf8AndSize));
    if (isAscii == nullptr || inPlace == nullptr) {
        return encodeIntoBytes(text);
    }
    OwnedRef ascii = OwnedRef::steal(isAscii(text, nullptr));  // METH_NOARGS: no argument
    if (!ascii) {
        return false;
    }
    if (ascii.get() != Py_True) {
        return encodeIntoBytes(text);
    }
    data = inPlace(text, &length);
    return data != nullptr;
}

#else

bool TextUtf8::read(PyObject *text) noexcept {
    if (PyUnicode_IS_ASCII(text)) {
        data = PyUnicode_AsUTF8AndSize(text, &length);
        return data != nullptr;
    }
    return encodeIntoBytes(text);
}

#endif
