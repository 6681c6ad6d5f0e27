// TextUtf8: the UTF-8 form of an exact text without a UTF-8 copy left
// cached inside it. The pinned build asks the text whether it is ASCII and
// reads an ASCII text in place. The stable-ABI build cannot ask that in one
// step: it encodes a short text itself from its characters (PyUnicode_AsUCS4,
// 3.7 and later); a longer one, whose encoding costs far more than the
// question, is asked through its isascii() method and, when ASCII, read in
// place (PyUnicode_AsUTF8AndSize, 3.10 and later). Any other text is
// encoded into a bytes object held here.
#include <stdint.h>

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

namespace {

using TextLength = Py_ssize_t (*)(PyObject *);
using TextAsUcs4 = uint32_t *(*)(PyObject *, uint32_t *, Py_ssize_t, int);
using TextAsUtf8AndSize = const char *(*)(PyObject *, Py_ssize_t *);

// Whether an exact text is ASCII, by its own isascii(); false with an
// exception pending if that could not be asked.
bool askIsAscii(PyObject *text, bool *ascii) {
    OwnedRef answer = OwnedRef::steal(PyObject_CallMethod(text, "isascii", nullptr));
    if (!answer) {
        return false;
    }
    *ascii = answer.get() == Py_True;
    return true;
}

}  // namespace

// Encodes a text of at most kShortTextChars characters into short_; false,
// with nothing pending, for a text holding a lone surrogate, which only the
// interpreter's encoder reports as it should.
bool TextUtf8::encodeShort(PyObject *text, Py_ssize_t characters) noexcept {
    auto asUcs4 = reinterpret_cast<TextAsUcs4>(interpreterFunction(InterpreterFunction::kTextAsUcs4));
    uint32_t code[kShortTextChars];
    if (asUcs4(text, code, kShortTextChars, 0) == nullptr) {
        PyErr_Clear();
        return false;
    }
    unsigned char *out = reinterpret_cast<unsigned char *>(short_);
    for (Py_ssize_t i = 0; i < characters; ++i) {
        uint32_t c = code[i];
        if (c < 0x80) {
            *out++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | c >> 6);
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                return false;
            }
            *out++ = static_cast<unsigned char>(0xE0 | c >> 12);
            *out++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<unsigned char>(0xF0 | c >> 18);
            *out++ = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    *out = 0;
    data = short_;
    length = reinterpret_cast<char *>(out) - short_;
    return true;
}

bool TextUtf8::read(PyObject *text) noexcept {
    auto textLength = reinterpret_cast<TextLength>(interpreterFunction(InterpreterFunction::kTextLength));
    bool canEncode = textLength != nullptr && interpreterFunction(InterpreterFunction::kTextAsUcs4) != nullptr;
    Py_ssize_t characters = canEncode ? textLength(text) : -1;
    if (characters >= 0 && characters <= kShortTextChars && encodeShort(text, characters)) {
        return true;
    }
    auto inPlace = reinterpret_cast<TextAsUtf8AndSize>(interpreterFunction(InterpreterFunction::kTextAsUtf8AndSize));
    bool ascii = false;
    if (inPlace != nullptr && characters > kShortTextChars) {
        if (!askIsAscii(text, &ascii)) {
            return false;
        }
    }
    if (ascii) {
        data = inPlace(text, &length);
        return data != nullptr;
    }
    return encodeIntoBytes(text);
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
