// The value that an element of a double or an int32 array takes from a
// number read as a double, a signed or an unsigned integer: the rules of
// toDouble and toInt on numbers, shared by every reading of them.
#ifndef PLOTVANE_ELEMENT_VALUES_H
#define PLOTVANE_ELEMENT_VALUES_H

#include <stdint.h>

#include "int_rounding.h"

struct ToDouble {
    double operator()(double value) const noexcept { return value; }
    double operator()(long long value) const noexcept { return static_cast<double>(value); }
    double operator()(unsigned long long value) const noexcept { return static_cast<double>(value); }
};

struct ToInt32 {
    int32_t operator()(double value) const noexcept { return roundToInt32(value); }
    int32_t operator()(long long value) const noexcept { return signedToInt32(value); }
    int32_t operator()(unsigned long long value) const noexcept { return unsignedToInt32(value); }
};

// The converter of each element type.
template <typename Element>
struct ElementValue;
template <>
struct ElementValue<double> {
    using Convert = ToDouble;
};
template <>
struct ElementValue<int32_t> {
    using Convert = ToInt32;
};

#endif
