// The element rules of toDouble and toInt for exact floats and ints, which
// need no call into Python code: what the array routines read on the spot.
#ifndef PLOTVANE_QUICK_READ_H
#define PLOTVANE_QUICK_READ_H

#include <stdint.h>

#include <type_traits>

#include "element_values.h"
#include "py_build.h"

// The element value of an exact int; false, with nothing pending, for one
// beyond any double, whose OverflowError the full rule raises again.
template <typename Element>
bool quickReadInt(PyObject *item, Element *value) noexcept {
    typename ElementValue<Element>::Convert convert;
    long long whole;
    if (exactSmallInt(item, &whole)) {
        *value = convert(whole);
        return true;
    }
    int overflow = 0;
    whole = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow == 0) {
        *value = convert(whole);  // a double rounds to nearest as the int's own float value does
        return true;
    }
    double number = PyLong_AsDouble(item);
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return false;
    }
    if constexpr (std::is_same_v<Element, double>) {
        *value = number;
    } else {
        // Beyond 64 bits an int wraps by its low bits, which its double has lost.
        *value = lowBitsToInt32(PyLong_AsUnsignedLongLongMask(item));
    }
    return true;
}

// True when the value was read, false to take the full rule (always, for
// strings). Each element type tests first for what its arrays mostly hold:
// ints for int32, floats for double.
template <typename Element>
bool quickRead(PyObject *item, Element *value) noexcept {
    if constexpr (std::is_same_v<Element, char *>) {
        (void)item, (void)value;
        return false;
    } else {
        constexpr bool intsFirst = std::is_same_v<Element, int32_t>;
        if (intsFirst && PyLong_CheckExact(item)) {
            return quickReadInt(item, value);
        }
        if (PyFloat_CheckExact(item)) {
            *value = typename ElementValue<Element>::Convert{}(exactFloatValue(item));
            return true;
        }
        if (!intsFirst && PyLong_CheckExact(item)) {
            return quickReadInt(item, value);
        }
        return false;
    }
}

#endif
