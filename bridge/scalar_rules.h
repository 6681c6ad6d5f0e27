// The element rules of the scalar routines, without their stale-exception
// step, for use by the array routines on every item.
#ifndef PLOTVANE_SCALAR_RULES_H
#define PLOTVANE_SCALAR_RULES_H

#include <stdint.h>

#include "int_rounding.h"
#include "py_build.h"

// The float conversion of toDouble: 1, or 0 with the exception pending.
int readDouble(PyObject *object, double *value) noexcept;
// The rules of toInt: rounding, unsigned range, exact integers modulo 2^32,
// hexadecimal text.
int readInt(PyObject *object, int32_t *value) noexcept;
// The rules of toString: UTF-8 of texts, bytes unchanged, emptyString.
int readString(PyObject *object, char **value) noexcept;

// The same rules for exact floats and ints, which need no call into Python
// code: true when the value was read, false to take the full rule.
inline bool quickRead(PyObject *item, double *value) noexcept {
    if (PyFloat_CheckExact(item)) {
        *value = exactFloatValue(item);
        return true;
    }
    if (PyLong_CheckExact(item)) {
        long long whole;
        if (exactSmallInt(item, &whole)) {
            *value = static_cast<double>(whole);  // exact: at most one digit
            return true;
        }
        double d = PyLong_AsDouble(item);
        if (d == -1.0 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();  // too large: the full rule raises it again
            return false;
        }
        *value = d;
        return true;
    }
    return false;
}

// Ints first: they are what integer arrays mostly hold.
inline bool quickRead(PyObject *item, int32_t *value) noexcept {
    if (PyLong_CheckExact(item)) {
        long long whole;
        if (exactSmallInt(item, &whole)) {
            *value = signedToInt32(whole);
            return true;
        }
        int overflow = 0;
        whole = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow == 0) {
            *value = signedToInt32(whole);
            return true;
        }
        // Beyond 64 bits: its low bits where it has a float value at all;
        // one too large for a double fails the float conversion as ever.
        if (PyLong_AsDouble(item) == -1.0 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();  // an OverflowError that the full rule raises again
            return false;
        }
        *value = lowBitsToInt32(PyLong_AsUnsignedLongLongMask(item));
        return true;
    }
    if (PyFloat_CheckExact(item)) {
        *value = roundToInt32(exactFloatValue(item));
        return true;
    }
    return false;
}

inline bool quickRead(PyObject *, char **) noexcept { return false; }

#endif
