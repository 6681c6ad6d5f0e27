// The seventeen routines of the conversion table, in slot order.
#ifndef PLOTVANE_CONVERSIONS_H
#define PLOTVANE_CONVERSIONS_H

#include <plotvane/engine_contract.h>

extern "C" {
// Being noexcept, a C++ exception that escaped would end the process instead of unwinding through
// the engine's frames.
int32_t PLOTVANE_CDECL toDouble(ObjectHandle object, double *value) noexcept;
// Numbers round half up: 2.5 gives 3, -2.5 gives -2, and 3000000000.0 wraps to -1294967296.
int32_t PLOTVANE_CDECL toInt(ObjectHandle object, int32_t *value) noexcept;
int32_t PLOTVANE_CDECL toBool(ObjectHandle object, int32_t *value) noexcept;
// Empty text arrives as the static emptyString, so the engine must return results through
// freeString, never to free itself.
int32_t PLOTVANE_CDECL toString(ObjectHandle object, char **value) noexcept;
void PLOTVANE_CDECL freeString(char *value) noexcept;
int32_t PLOTVANE_CDECL toStringArray(ObjectHandle object, char ***array, int32_t *count) noexcept;
void PLOTVANE_CDECL freeStringArray(char **array, int32_t count) noexcept;
int32_t PLOTVANE_CDECL toDoubleArray(ObjectHandle object, double **array, int32_t *count) noexcept;
int32_t PLOTVANE_CDECL toIntArray(ObjectHandle object, int32_t **array, int32_t *count) noexcept;
// The void pointer lets one routine fill both number-array free slots; a typed parameter would not
// compile there.
void PLOTVANE_CDECL freeNumberArray(void *array) noexcept;
// Result routines cannot return failure; the dispatcher asks the call frame when the engine
// succeeds without a result.
int32_t PLOTVANE_CDECL fromDouble(double value, ObjectHandle *result) noexcept;
int32_t PLOTVANE_CDECL fromInt(int32_t value, ObjectHandle *result) noexcept;
int32_t PLOTVANE_CDECL fromBool(int32_t flag, ObjectHandle *result) noexcept;
int32_t PLOTVANE_CDECL fromString(const char *value, ObjectHandle *result) noexcept;
int32_t PLOTVANE_CDECL fromBytes(const char *bytes, int32_t length, ObjectHandle *result) noexcept;
int32_t PLOTVANE_CDECL fromDoubleArray(const double *array, int32_t count, ObjectHandle *result) noexcept;

// The shared empty string: every empty string an argument routine delivers.
extern char emptyString[1];
}

#endif
