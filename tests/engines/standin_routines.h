// The stand-in engine's probes of single table routines, named as the tests
// name them, each run through the table of the call it serves, which every probe is
// given: no table is kept per thread, since calls on one thread may end in
// any order.
#ifndef PLOTVANE_STANDIN_ROUTINES_H
#define PLOTVANE_STANDIN_ROUTINES_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include <plotvane/engine_contract.h>

namespace standin {

// The row of rows whose name is name, or null.
template <typename Row, size_t count>
const Row *findNamed(const Row (&rows)[count], const char *name) {
    for (const Row &row : rows) {
        if (strcmp(name, row.name) == 0) return &row;
    }
    return nullptr;
}

// Takes the pending exception's value (None if nothing is pending).
PyObject *takeException();

// The table's array routine and release routine for each element type.
int32_t readArray(const ConversionTable *T, ObjectHandle object, char ***items, int32_t *count);
int32_t readArray(const ConversionTable *T, ObjectHandle object, double **items, int32_t *count);
int32_t readArray(const ConversionTable *T, ObjectHandle object, int32_t **items, int32_t *count);
void releaseArray(const ConversionTable *T, char **items, int32_t count);
void releaseArray(const ConversionTable *T, double *items, int32_t count);
void releaseArray(const ConversionTable *T, int32_t *items, int32_t count);

// Runs one argument routine on object; builds (rc, exception, value), or
// the text "unknown routine".
PyObject *readWith(const ConversionTable *T, const char *routine, PyObject *object);

// Calls one result routine with native values read from params; -1 for a
// routine it does not know.
int32_t makeWith(const ConversionTable *T, const char *routine, PyObject *const *params, int32_t count, PyObject **made);

// Runs one result routine; builds (rc, object or None, whether null, exception).
PyObject *makeProbe(const ConversionTable *T, const char *routine, PyObject *const *params, int32_t count);

// Calls an argument routine the way misuse names: a null "handle", a null
// "storage" for every result, or (array routines) a null "array" or "count";
// -1 for a routine it does not know.
int32_t misuseRead(const ConversionTable *T, const char *routine, const char *misuse, ObjectHandle object);

// Calls a result routine the way misuse names: a null "storage", or for the
// block routines a "null block" or a "live block" of the given length; -1
// for a routine it does not know.
int32_t misuseMake(const ConversionTable *T, const char *routine, const char *misuse, int32_t length, ObjectHandle *made);

}  // namespace standin

#endif
