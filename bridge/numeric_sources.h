// Arrays of numbers read in one pass from the raw bytes of trusted exact
// types (numpy arrays, array.array, memoryview), with the same per-element
// values as reading their items one by one.
#ifndef PLOTVANE_NUMERIC_SOURCES_H
#define PLOTVANE_NUMERIC_SOURCES_H

#include <stddef.h>
#include <stdint.h>

#include "py_build.h"

enum class NumberKind { kFloat, kSigned, kUnsigned, kBool };

struct NumberFormat {
    NumberKind kind;
    size_t size;  // bytes per element
};

// Describes a buffer format text (one native-order item code) with its item
// size; false for anything else.
bool parseNumberFormat(const char *text, Py_ssize_t itemSize, NumberFormat *format) noexcept;

// True for the exact types whose raw bytes are trusted to hold their items.
bool isTrustedNumberArray(PyObject *object) noexcept;

// Converts count elements of the given format, as toDouble and toInt would
// convert each item.
void convertNumbers(const char *data, size_t count, NumberFormat format, double *out) noexcept;
void convertNumbers(const char *data, size_t count, NumberFormat format, int32_t *out) noexcept;

#endif
