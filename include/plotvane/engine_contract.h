/* The contract between the module and a chart engine: the entry point that
   the engine exports and the table of conversion routines it calls back.
   Plain C (C89 and later, C++98 and later), so that an engine written in any
   language can bind to it; nothing here needs the interpreter's headers. */
#ifndef PLOTVANE_ENGINE_CONTRACT_H
#define PLOTVANE_ENGINE_CONTRACT_H

#include <stdint.h>

/* The version of the contract this header describes: 1 is the table of
   seventeen routines below, in this order and with these signatures. A
   change to either gives a new number. */
#define PLOTVANE_CONTRACT_VERSION 1

/* The calling convention of runMethod and of every routine of the table:
   cdecl, which 32-bit Windows must be told; elsewhere it is the only one. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLOTVANE_CDECL __cdecl
#else
#define PLOTVANE_CDECL
#endif

/* Exports runMethod from the engine library under its plain name, also when
   everything else is built with hidden visibility. */
#if defined(_WIN32) || defined(__CYGWIN__)
#define PLOTVANE_ENGINE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PLOTVANE_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define PLOTVANE_ENGINE_EXPORT
#endif

/* No C++ exception may leave runMethod: an engine in C++ defines it with
   PLOTVANE_NOEXCEPT, as it is declared below. */
#if !defined(__cplusplus)
#define PLOTVANE_NOEXCEPT
#elif __cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
#define PLOTVANE_NOEXCEPT noexcept
#else
#define PLOTVANE_NOEXCEPT throw()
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

/* The one function an engine defines, with this very declaration:
       PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(...) PLOTVANE_NOEXCEPT
   (C++ takes the C linkage from here). It is called once for every callMethod
   call, with the module's table, the number of arguments, their handles
   (null when there are none), a result slot holding null and a message
   buffer of kMessageBufferSize bytes. */
PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
