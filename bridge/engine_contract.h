/* The contract between the module and a chart engine: the entry point that
   the engine exports and the table of conversion routines it calls back.
   Plain C, so that an engine written in any language can bind to it. */
#ifndef PLOTVANE_ENGINE_CONTRACT_H
#define PLOTVANE_ENGINE_CONTRACT_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PLOTVANE_CDECL __cdecl
#else
#define PLOTVANE_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An object handle of the interpreter, opaque to the engine. */
typedef struct _object *ObjectHandle;

/* Size of the failure text buffer handed to the engine on every call. */
enum { kMessageBufferSize = 1024 };
typedef char MessageBuffer[kMessageBufferSize];

/* Seventeen routine addresses, called by position. Argument routines
   (slots 0-3, 5, 7, 9) return 1 on success and 0 on failure; result routines
   (11-16) and toBool always return 1. */
typedef struct ConversionTable {
    int32_t (PLOTVANE_CDECL *toDouble)(ObjectHandle object, double *value);
    int32_t (PLOTVANE_CDECL *toInt)(ObjectHandle object, int32_t *value);
    int32_t (PLOTVANE_CDECL *toBool)(ObjectHandle object, int32_t *value);
    int32_t (PLOTVANE_CDECL *toString)(ObjectHandle object, char **value);
    void (PLOTVANE_CDECL *freeString)(char *value);
    int32_t (PLOTVANE_CDECL *toStringArray)(ObjectHandle object, char ***array, int32_t *count);
    void (PLOTVANE_CDECL *freeStringArray)(char **array, int32_t count);
    int32_t (PLOTVANE_CDECL *toDoubleArray)(ObjectHandle object, double **array, int32_t *count);
    void (PLOTVANE_CDECL *freeDoubleArray)(void *array);
    int32_t (PLOTVANE_CDECL *toIntArray)(ObjectHandle object, int32_t **array, int32_t *count);
    void (PLOTVANE_CDECL *freeIntArray)(void *array);
    int32_t (PLOTVANE_CDECL *fromDouble)(double value, ObjectHandle *result);
    int32_t (PLOTVANE_CDECL *fromInt)(int32_t value, ObjectHandle *result);
    int32_t (PLOTVANE_CDECL *fromBool)(int32_t flag, ObjectHandle *result);
    int32_t (PLOTVANE_CDECL *fromString)(const char *value, ObjectHandle *result);
    int32_t (PLOTVANE_CDECL *fromBytes)(const char *bytes, int32_t length, ObjectHandle *result);
    int32_t (PLOTVANE_CDECL *fromDoubleArray)(const double *array, int32_t count, ObjectHandle *result);
} ConversionTable;

/* The engine's exported "runMethod". Returns nonzero on success; on failure
   it has written a NUL-terminated text into message and left *result null. */
typedef int32_t (PLOTVANE_CDECL *EngineEntry)(const ConversionTable *table, int32_t count,
                                              ObjectHandle *arguments, ObjectHandle *result,
                                              char *message);

#ifdef __cplusplus
}
#endif

#endif
