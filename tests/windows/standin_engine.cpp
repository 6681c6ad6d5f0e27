// A stand-in chart engine for the Windows checks. It declares the entry
// point and the routines it calls back with the cdecl convention itself, as
// an engine built apart from the module would, and exports "runMethod"
// undecorated. Built twice, each copy naming itself through
// STANDIN_IDENTITY, so a check can tell which copy was loaded.
//
// runMethod(name, ...) where name is read with toString:
//   "identity"               fromString(the copy's identity)
//   "product", x, n          fromDouble(toDouble(x) * toInt(n))
//   "series", values         fromDoubleArray(toDoubleArray(values))
//   "echo", text             fromBytes(toString(text))
// and with no arguments it fails with a message.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef STANDIN_IDENTITY
#error "each copy of the stand-in engine names itself: STANDIN_IDENTITY"
#endif

#define ENGINE_CDECL __attribute__((cdecl))

namespace {

struct Object;
using Handle = Object *;

// The seventeen routines in slot order, all cdecl as the contract fixes.
struct RoutineTable {
    int32_t(ENGINE_CDECL *toDouble)(Handle, double *);
    int32_t(ENGINE_CDECL *toInt)(Handle, int32_t *);
    int32_t(ENGINE_CDECL *toBool)(Handle, int32_t *);
    int32_t(ENGINE_CDECL *toString)(Handle, char **);
    void(ENGINE_CDECL *freeString)(char *);
    int32_t(ENGINE_CDECL *toStringArray)(Handle, char ***, int32_t *);
    void(ENGINE_CDECL *freeStringArray)(char **, int32_t);
    int32_t(ENGINE_CDECL *toDoubleArray)(Handle, double **, int32_t *);
    void(ENGINE_CDECL *freeDoubleArray)(void *);
    int32_t(ENGINE_CDECL *toIntArray)(Handle, int32_t **, int32_t *);
    void(ENGINE_CDECL *freeIntArray)(void *);
    int32_t(ENGINE_CDECL *fromDouble)(double, Handle *);
    int32_t(ENGINE_CDECL *fromInt)(int32_t, Handle *);
    int32_t(ENGINE_CDECL *fromBool)(int32_t, Handle *);
    int32_t(ENGINE_CDECL *fromString)(const char *, Handle *);
    int32_t(ENGINE_CDECL *fromBytes)(const char *, int32_t, Handle *);
    int32_t(ENGINE_CDECL *fromDoubleArray)(const double *, int32_t, Handle *);
};

// Writes a bounded failure text into the caller's 1024-byte buffer.
int32_t fail(char *message, const char *text) {
    snprintf(message, 1024, "%s", text);
    return 0;
}

// Runs the named method on the arguments after the name.
int32_t runNamed(const RoutineTable *table, const char *name, int32_t count, Handle *arguments,
                 Handle *result, char *message) {
    if (strcmp(name, "identity") == 0) {
        return table->fromString(STANDIN_IDENTITY, result);
    }
    if (strcmp(name, "product") == 0 && count == 3) {
        double number = 0;
        int32_t integer = 0;
        if (!table->toDouble(arguments[1], &number) || !table->toInt(arguments[2], &integer)) {
            return fail(message, "product needs a number and an integer");
        }
        return table->fromDouble(number * integer, result);
    }
    if (strcmp(name, "series") == 0 && count == 2) {
        double *values = nullptr;
        int32_t length = 0;
        if (!table->toDoubleArray(arguments[1], &values, &length)) {
            return fail(message, "series needs numbers");
        }
        int32_t made = table->fromDoubleArray(values, length, result);
        table->freeDoubleArray(values);
        return made;
    }
    if (strcmp(name, "echo") == 0 && count == 2) {
        char *text = nullptr;
        if (!table->toString(arguments[1], &text)) {
            return fail(message, "echo needs a text");
        }
        int32_t made = table->fromBytes(text, static_cast<int32_t>(strlen(text)), result);
        table->freeString(text);
        return made;
    }
    return fail(message, "unknown method");
}

}  // namespace

// The entry point: reads the method name, runs it and hands the name back.
extern "C" __declspec(dllexport) int32_t ENGINE_CDECL runMethod(const RoutineTable *table, int32_t count,
                                                                Handle *arguments, Handle *result,
                                                                char *message) {
    if (count <= 0 || arguments == nullptr) {
        return fail(message, "runMethod needs a method name");
    }
    char *name = nullptr;
    if (!table->toString(arguments[0], &name)) {
        return fail(message, "the method name is not text");
    }
    int32_t status = runNamed(table, name, count, arguments, result, message);
    table->freeString(name);
    return status;
}
