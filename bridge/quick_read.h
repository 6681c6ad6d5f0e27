// The element rules of toDouble and toInt for exact floats and ints, which
// need no call into Python code: what the array routines read on the spot.
#ifndef PLOTVANE_QUICK_READ_H
#define PLOTVANE_QUICK_READ_H

#include <stdint.h>

#include <type_traits>

#include "compiler.h"
#include "element_values.h"
#include "py_build.h"

// True when the value was read, false to take the full rule (always, for
// strings): an int beyond any double is left to the full rule, which raises
// its OverflowError again. Each element type tests first for what its arrays
// mostly hold: ints for int32, floats for double.
template <typename Element>
inline bool quickRead(PyObject *item, Element *value) noexcept {
    if constexpr (std::is_same_v<Element, char *>) {
        (void)item, (void)value;
        return false;
    } else {
        constexpr bool isInt32 = std::is_same_v<Element, int32_t>;
        typename ElementValue<Element>::Convert convert;
        if (!isInt32 && PLOTVANE_LIKELY(PyFloat_CheckExact(item))) {
            *value = convert(exactFloatValue(item));
            return true;
        }
        if (PyLong_CheckExact(item)) {
            long long whole;
            if (exactSmallInt(item, &whole)) {
                *value = convert(whole);
                return true;
            }
            if constexpr (isInt32) {
                int overflow = 0;
                whole = PyLong_AsLongLongAndOverflow(item, &overflow);
                if (overflow == 0) {
                    *value = convert(whole);
                    return true;
                }
            }
            double number = PyLong_AsDouble(item);
            if (number == -1.0 && PyErr_Occurred() != nullptr) {
                PyErr_Clear();
                return false;
            }
            if constexpr (isInt32) {
                // Beyond 64 bits an int wraps by its low bits, which its double has lost.
                *value = lowBitsToInt32(PyLong_AsUnsignedLongLongMask(item));
            } else {
                *value = number;
            }
            return true;
        }
        if (isInt32 && PyFloat_CheckExact(item)) {
            *value = convert(exactFloatValue(item));
            return true;
        }
        return false;
    }
}

#endif
