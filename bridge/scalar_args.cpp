// Reading a single argument: toDouble, toInt, toBool, toString, freeString.
#include <assert.h>
#include <math.h>
#include <string.h>

#include "scalar_args.h"

#include "allocator.h"
#include "buffer_reader.h"
#include "call_frame.h"
#include "compiler.h"
#include "conversions.h"
#include "int_rounding.h"
#include "pending_error.h"
#include "py_build.h"
#include "quick_read.h"
#include "set_aside_error.h"
#include "text_utf8.h"

char emptyString[1] = "";

namespace {

// The checks of what the engine gave an argument routine.
bool argumentsGiven(const char *routine, PyObject *object, bool storageGiven) {
    if (!storageGiven) {
        raiseNullStorage(routine);
        return false;
    }
    if (object == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() was given a null object handle", routine);
        return false;
    }
    return true;
}

// The texts that toString hands out: where small blocks are used
// (allocator.h), each follows a header that says which kind of block holds
// it, so that freeString gives it back where it came from: a text that fits
// one is in a small block, which the thread reuses; a longer one in a block
// of its own size. The header keeps the text at the allocator's alignment.
// Where they are not, every text is a block of its own size, as in
// toStringArray.
constexpr size_t kTextHeader = 16;
constexpr size_t kSmallTextBytes = kSmallBlockSize - kTextHeader;
enum : unsigned char { kExactTextBlock = 1, kSmallTextBlock = 2 };

// A block for bytes bytes of toString's text (its NUL included), or null.
char *handOutText(size_t bytes) noexcept {
    if (!smallBlocksUsed()) {
        return static_cast<char *>(allocateBlock(bytes));
    }
    bool small = bytes <= kSmallTextBytes;
    // bytes is a text's length + 1, far below SIZE_MAX - kTextHeader.
    auto *block = static_cast<char *>(small ? allocateSmallBlock() : allocateBlock(bytes + kTextHeader));
    if (block == nullptr) {
        return nullptr;
    }
    block[0] = small ? kSmallTextBlock : kExactTextBlock;
    return block + kTextHeader;
}

// Gives back a text that handOutText gave.
void giveBackText(char *text) noexcept {
    if (!smallBlocksUsed()) {
        freeBlock(text);
        return;
    }
    char *block = text - kTextHeader;
    if (block[0] == kSmallTextBlock) {
        freeSmallBlock(block);
    } else {
        freeBlock(block);
    }
}

// A block of exactly bytes bytes for an element of toStringArray, or null.
char *allocateArrayText(size_t bytes) noexcept { return static_cast<char *>(allocateBlock(bytes)); }

// Delivers text, length bytes and a NUL after them: emptyString if a NUL
// comes at once, else a copy in a block that allocate gives (false with
// MemoryError if none can be had). The copy is made with the length known,
// in one pass; a text with a NUL inside still ends there for the engine.
template <typename Allocate>
bool copyString(const char *text, Py_ssize_t length, char **value, Allocate allocate) {
    if (text[0] == '\0') {
        *value = emptyString;
        return true;
    }
    size_t bytes = static_cast<size_t>(length) + 1;  // length >= 0: no overflow
    char *copy = allocate(bytes);
    if (copy == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    memcpy(copy, text, bytes);
    *value = copy;
    return true;
}

// The bytes that toString delivers, read where they are: in the text or its
// UTF-8 form, in a bytes value, in the bytes that an encode() gave, or a
// static empty text for None. They end with a NUL at length.
class StringBytes {
public:
    // False with the exception pending, or with none for an encode() whose
    // result is not bytes.
    bool read(PyObject *object) noexcept {
        if (PyUnicode_CheckExact(object)) {
            // An exact text's own encode gives these bytes; no method call needed.
            if (!text_.read(object)) {
                return false;
            }
            data = text_.data;
            length = text_.length;
            return true;
        }
        if (object == Py_None) {
            data = "";
            length = 0;
            return true;
        }
        if (PyBytes_Check(object)) {
            return readBytes(object);  // a bytes value's own buffer
        }
        encoded_ = OwnedRef::steal(PyObject_CallMethod(object, "encode", "(s)", "utf_8"));
        return encoded_ && PyBytes_Check(encoded_.get()) && readBytes(encoded_.get());
    }

    const char *data = nullptr;
    Py_ssize_t length = 0;

private:
    bool readBytes(PyObject *bytes) noexcept {
        char *buffer = nullptr;
        if (PyBytes_AsStringAndSize(bytes, &buffer, &length) != 0) {
            return false;
        }
        data = buffer;
        return true;
    }

    TextUtf8 text_;
    OwnedRef encoded_;
};

}  // namespace

void raiseNullStorage(const char *routine) noexcept {
    PyErr_Format(PyExc_SystemError, "%s() was given a null pointer to store its result", routine);
}

bool refuseArguments(const char *routine, PyObject *object, bool storageGiven) noexcept {
    return argumentsGiven(routine, object, storageGiven);
}

bool readDouble(PyObject *object, double *value) noexcept {
    if (quickRead(object, value)) {
        return true;
    }
    OwnedRef number = OwnedRef::steal(PyNumber_Float(object));
    if (!number) {
        return false;
    }
    *value = PyFloat_AsDouble(number.get());
    return true;
}

bool readString(PyObject *object, char **value) noexcept {
    StringBytes bytes;
    return bytes.read(object) && copyString(bytes.data, bytes.length, value, allocateArrayText);
}

void freeArrayString(char *value) noexcept {
    if (value != nullptr && value[0] != '\0') {
        freeBlock(value);
    }
}

namespace {

// The rules of toString for any object, into a block of toString's own.
PLOTVANE_NOINLINE bool readToString(PyObject *object, char **value) noexcept {
    StringBytes bytes;
    return bytes.read(object) && copyString(bytes.data, bytes.length, value, handOutText);
}

}  // namespace

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Reads "0x" and up to eight hexadecimal digits after leading spaces and
// tabs. False when the text does not start that way.
bool parseHexText(const char *text, int32_t *value) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    text += 2;
    uint32_t result = 0;
    for (int digits = 0; digits < 8 && isHexDigit(*text); ++digits, ++text) {
        result = (result << 4) | hexDigitValue(*text);
    }
    *value = static_cast<int32_t>(result);
    return true;
}

}  // namespace

namespace {

// A double from 2^53 up in magnitude no longer holds every integer: an
// integer argument whose float value lies there may have lost its low bits.
constexpr double kFirstInexactInteger = 9007199254740992.0;

// The toInt value of an object whose float conversion gave number. Where
// that double may have lost an integer's low bits, and the object is an
// integer (an int, or anything with __index__, such as numpy's integers)
// whose value rounds to the same double, the integer's own low 32 bits are
// stored: integers wrap modulo 2^32 exactly. False only when that look at
// the integer raised an exception that must propagate.
bool storeNumber(PyObject *object, double number, int32_t *value) {
    *value = roundToInt32(number);
    if (!isfinite(number) || fabs(number) < kFirstInexactInteger || PyFloat_Check(object)) {
        return true;
    }
    OwnedRef integer = OwnedRef::steal(PyNumber_Index(object));
    if (!integer) {
        return clearOrdinaryError();  // not an integer: the double's value stands
    }
    double rounded = PyLong_AsDouble(integer.get());
    if (rounded == -1.0 && PyErr_Occurred() != nullptr) {
        return clearOrdinaryError();  // beyond any double: not the same number
    }
    if (rounded == number) {
        *value = lowBitsToInt32(PyLong_AsUnsignedLongLongMask(integer.get()));
    }
    return true;
}

}  // namespace

bool readInt(PyObject *object, int32_t *value) noexcept {
    if (quickRead(object, value)) {
        return true;
    }
    double number;
    if (readDouble(object, &number)) {
        return storeNumber(object, number, value);
    }
    if (propagatingErrorPending()) {
        return false;  // an interrupt or exhaustion ends the reading here
    }
    // The float conversion's failure stands unless the object is hexadecimal
    // text, which is parsed where its bytes are.
    assert(PyErr_Occurred() != nullptr);  // there is a failure to set aside
    SetAsideError floatError;
    bool read, parsed = false;
    {
        // The bytes are let go before an exception is put back: an encode()
        // may give a bytes subclass whose finaliser runs Python code.
        StringBytes bytes;
        read = bytes.read(object);
        parsed = read && parseHexText(bytes.data, value);
    }
    if (!read && PyErr_Occurred() != nullptr) {
        floatError.drop();
        return false;
    }
    if (!parsed) {
        floatError.putBack();
        return false;
    }
    floatError.drop();
    return true;
}

extern "C" {

int32_t PLOTVANE_CDECL toDouble(ObjectHandle object, double *value) noexcept {
    RoutineCall call;
    if (!enterArgumentRoutine(call, "toDouble", object, value != nullptr)) {
        return call.outcome(false);
    }
    return call.outcome(readDouble(object, value));
}

int32_t PLOTVANE_CDECL toInt(ObjectHandle object, int32_t *value) noexcept {
    RoutineCall call;
    if (!enterArgumentRoutine(call, "toInt", object, value != nullptr)) {
        return call.outcome(false);
    }
    return call.outcome(readInt(object, value));
}

// With an exception pending that must propagate, the truth test is not run:
// the routine stores 1 and succeeds, as when the test itself raises.
int32_t PLOTVANE_CDECL toBool(ObjectHandle object, int32_t *value) noexcept {
    RoutineCall call;
    if (!call.clearStaleError()) {
        call.noteFailure();  // what is pending stays so
        if (value != nullptr) {
            *value = 1;
        }
        return 1;
    }
    if (!argumentsGiven("toBool", object, value != nullptr)) {
        return call.outcome(false);
    }
    int truth = PyObject_IsTrue(object);
    if (truth < 0) {
        call.noteFailure();  // its exception stays pending
    }
    *value = truth != 0 ? 1 : 0;
    return 1;
}

// An exact text that is its own UTF-8 (ASCII) is copied from where it is,
// straight into its block; anything else goes through the whole rule.
int32_t PLOTVANE_CDECL toString(ObjectHandle object, char **value) noexcept {
    RoutineCall call;
    if (!enterArgumentRoutine(call, "toString", object, value != nullptr)) {
        return call.outcome(false);
    }
    if (PLOTVANE_LIKELY(PyUnicode_CheckExact(object))) {
        const char *data;
        Py_ssize_t length;
        int inPlace = readAsciiTextInPlace(object, &data, &length);
        if (inPlace != 0) {
            return call.outcome(inPlace == 1 && copyString(data, length, value, handOutText));
        }
    }
    return call.outcome(readToString(object, value));
}

void PLOTVANE_CDECL freeString(char *value) noexcept {
    if (value != nullptr && value[0] != '\0') {
        giveBackText(value);
    }
}

}  // extern "C"
