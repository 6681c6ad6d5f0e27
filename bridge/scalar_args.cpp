// Reading a single argument: toDouble, toInt, toBool, toString, freeString.
#include <math.h>
#include <string.h>

#include "allocator.h"
#include "call_frame.h"
#include "conversions.h"
#include "pending_error.h"
#include "py_ref.h"
#include "routine_entry.h"
#include "scalar_rules.h"
#include "text_utf8.h"

char emptyString[1] = "";

namespace {

// Delivers text, length bytes and a NUL after them: emptyString if a NUL
// comes at once, else a copy from the module's allocator (0 with
// MemoryError if none can be had). The copy is made with the length known,
// in one pass; a text with a NUL inside still ends there for the engine.
int copyString(const char *text, Py_ssize_t length, char **value) {
    if (text[0] == '\0') {
        *value = emptyString;
        return 1;
    }
    size_t bytes = static_cast<size_t>(length) + 1;  // length >= 0: no overflow
    char *copy = static_cast<char *>(allocateBlock(bytes));
    if (copy == nullptr) {
        PyErr_NoMemory();
        return 0;
    }
    memcpy(copy, text, bytes);
    *value = copy;
    return 1;
}

// Delivers a bytes object's own buffer as copyString does.
int copyBytes(PyObject *bytes, char **value) {
    char *buffer = nullptr;
    Py_ssize_t length = 0;
    return PyBytes_AsStringAndSize(bytes, &buffer, &length) == 0 && copyString(buffer, length, value);
}

}  // namespace

int readDouble(PyObject *object, double *value) noexcept {
    if (quickRead(object, value)) {
        return 1;
    }
    OwnedRef number = OwnedRef::steal(PyNumber_Float(object));
    if (!number) {
        return 0;
    }
    *value = PyFloat_AsDouble(number.get());
    return 1;
}

int readString(PyObject *object, char **value) noexcept {
    if (object == Py_None) {
        *value = emptyString;
        return 1;
    }
    if (PyUnicode_CheckExact(object)) {
        // An exact text's own encode gives these bytes; no method call needed.
        TextUtf8 utf8;
        return utf8.read(object) && copyString(utf8.data, utf8.length, value);
    }
    if (PyBytes_Check(object)) {
        return copyBytes(object, value);  // a bytes value's own buffer
    }
    OwnedRef encoded = OwnedRef::steal(PyObject_CallMethod(object, "encode", "(s)", "utf_8"));
    if (!encoded || !PyBytes_Check(encoded.get())) {
        return 0;  // the call's exception, or none for a result that is not bytes
    }
    return copyBytes(encoded.get(), value);
}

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
// tabs. Returns 0 when the text does not start that way.
int parseHexText(const char *text, int32_t *value) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return 0;
    }
    text += 2;
    uint32_t result = 0;
    for (int digits = 0; digits < 8 && isHexDigit(*text); ++digits, ++text) {
        result = (result << 4) | hexDigitValue(*text);
    }
    *value = static_cast<int32_t>(result);
    return 1;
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
// stored: integers wrap modulo 2^32 exactly. 0 only when that look at the
// integer raised an exception that must propagate.
int storeNumber(PyObject *object, double number, int32_t *value) {
    *value = roundToInt32(number);
    if (!isfinite(number) || fabs(number) < kFirstInexactInteger || PyFloat_Check(object)) {
        return 1;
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
    return 1;
}

}  // namespace

int readInt(PyObject *object, int32_t *value) noexcept {
    if (quickRead(object, value)) {
        return 1;
    }
    double number;
    if (readDouble(object, &number)) {
        return storeNumber(object, number, value);
    }
    if (propagatingErrorPending()) {
        return 0;  // an interrupt or exhaustion ends the reading here
    }
    SetAsideError floatError;
    char *text = nullptr;
    if (!readString(object, &text)) {
        if (PyErr_Occurred() != nullptr) {
            floatError.discard();
        } else {
            floatError.putBack();
        }
        return 0;
    }
    int parsed = parseHexText(text, value);
    freeString(text);
    if (!parsed) {
        floatError.putBack();
        return 0;
    }
    floatError.discard();
    return 1;
}

extern "C" {

int32_t PLOTVANE_CDECL toDouble(ObjectHandle object, double *value) noexcept {
    if (!enterArgumentRoutine("toDouble", object, value != nullptr)) {
        return argumentOutcome(0);
    }
    return argumentOutcome(readDouble(object, value));
}

int32_t PLOTVANE_CDECL toInt(ObjectHandle object, int32_t *value) noexcept {
    if (!enterArgumentRoutine("toInt", object, value != nullptr)) {
        return argumentOutcome(0);
    }
    return argumentOutcome(readInt(object, value));
}

// With an exception pending that must propagate, the truth test is not run:
// the routine stores 1 and succeeds, as when the test itself raises.
int32_t PLOTVANE_CDECL toBool(ObjectHandle object, int32_t *value) noexcept {
    if (!clearStaleError()) {
        CallFrame::noteRoutineFailure();  // what is pending stays so
        if (value != nullptr) {
            *value = 1;
        }
        return 1;
    }
    if (!argumentsGiven("toBool", object, value != nullptr)) {
        return argumentOutcome(0);
    }
    int truth = PyObject_IsTrue(object);
    if (truth < 0) {
        CallFrame::noteRoutineFailure();  // its exception stays pending
    }
    *value = truth != 0 ? 1 : 0;
    return 1;
}

int32_t PLOTVANE_CDECL toString(ObjectHandle object, char **value) noexcept {
    if (!enterArgumentRoutine("toString", object, value != nullptr)) {
        return argumentOutcome(0);
    }
    return argumentOutcome(readString(object, value));
}

void PLOTVANE_CDECL freeString(char *value) noexcept {
    if (value != nullptr && value[0] != '\0') {
        freeBlock(value);
    }
}

}  // extern "C"
