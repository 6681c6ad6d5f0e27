// The element rules of the scalar routines, without their stale-exception
// step, for use by the array routines on every item.
#ifndef PLOTVANE_SCALAR_RULES_H
#define PLOTVANE_SCALAR_RULES_H

#include <stdint.h>

#include "py_build.h"

// The float conversion of toDouble: 1, or 0 with the exception pending.
int readDouble(PyObject *object, double *value) noexcept;
// The rules of toInt: rounding, unsigned range, hexadecimal text.
int readInt(PyObject *object, int32_t *value) noexcept;
// The rules of toString: UTF-8 of texts, bytes unchanged, emptyString.
int readString(PyObject *object, char **value) noexcept;

#endif
