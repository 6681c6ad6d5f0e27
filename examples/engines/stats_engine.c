/* stats_engine.c: a small chart engine in C99, built on the contract header
   alone. It computes figures of a series of numbers:

     callMethod("version")                 -> text
     callMethod("count", values)           -> integer
     callMethod("sum", values)             -> float
     callMethod("isSorted", values)        -> 1 or 0
     callMethod("scaled", values, factor)  -> list of floats
     callMethod("packed", values)          -> bytes: each value as 4 bytes,
                                              least significant first
     callMethod("joined", texts, separator) -> text
     callMethod("label", value[, digits])  -> text: a number with that many
                                              significant digits (default 6),
                                              or a text as it is
     callMethod("check", values)           -> None, or a failure naming the
                                              first value that is not finite

   Values are any sequence or iterable of numbers (or None for none). Every
   misuse fails with a message such as
   "scaled: argument 3 (factor) is not a number". */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <plotvane/engine_contract.h>

/* What every method receives: the table, the arguments (the method name is
   argument 1), the result slot and the message buffer. */
typedef struct Call {
    const ConversionTable *table;
    int32_t count;
    ObjectHandle *arguments;
    ObjectHandle *result;
    char *message;
    const char *method;
} Call;

/* Writes "<method>: " (once the method is known) and the formatted text
   into the message buffer, cut to fit; returns 0, the failure code. */
static int32_t fail(const Call *call, const char *format, ...) {
    int prefix = 0;
    if (call->method != NULL) {
        prefix = snprintf(call->message, kMessageBufferSize, "%s: ", call->method);
        if (prefix < 0 || prefix >= kMessageBufferSize) {
            prefix = 0;
        }
    }
    va_list list;
    va_start(list, format);
    vsnprintf(call->message + prefix, (size_t)(kMessageBufferSize - prefix), format, list);
    va_end(list);
    return 0;
}

/* Argument position (counted from 1, the method name). */
static ObjectHandle argument(const Call *call, int32_t position) {
    return call->arguments[position - 1];
}

/* Reads argument 2 as an array of doubles; fails the call if it is not one.
   The caller gives the array back with freeDoubleArray. */
static int readValues(const Call *call, double **values, int32_t *count) {
    if (!call->table->toDoubleArray(argument(call, 2), values, count)) {
        fail(call, "argument 2 (values) is not a sequence of numbers");
        return 0;
    }
    return 1;
}

static int32_t runVersion(const Call *call) {
    return call->table->fromString("stats example engine 1.0", call->result);
}

static int32_t runCount(const Call *call) {
    double *values;
    int32_t count;
    if (!readValues(call, &values, &count)) {
        return 0;
    }
    call->table->freeDoubleArray(values);
    return call->table->fromInt(count, call->result);
}

static int32_t runSum(const Call *call) {
    double *values;
    int32_t count, i;
    double total = 0.0;
    if (!readValues(call, &values, &count)) {
        return 0;
    }
    for (i = 0; i < count; ++i) {
        total += values[i];
    }
    call->table->freeDoubleArray(values);
    return call->table->fromDouble(total, call->result);
}

static int32_t runIsSorted(const Call *call) {
    double *values;
    int32_t count, i;
    int sorted = 1;
    if (!readValues(call, &values, &count)) {
        return 0;
    }
    for (i = 1; i < count && sorted; ++i) {
        sorted = values[i - 1] <= values[i];
    }
    call->table->freeDoubleArray(values);
    return call->table->fromBool(sorted, call->result);
}

/* The array delivered is the engine's until it is given back, so the values
   are scaled in place and the same array makes the result. */
static int32_t runScaled(const Call *call) {
    double *values;
    int32_t count, i;
    double factor;
    int32_t made;
    if (!readValues(call, &values, &count)) {
        return 0;
    }
    if (!call->table->toDouble(argument(call, 3), &factor)) {
        call->table->freeDoubleArray(values); /* the first reading succeeded */
        return fail(call, "argument 3 (factor) is not a number");
    }
    for (i = 0; i < count; ++i) {
        values[i] *= factor;
    }
    made = call->table->fromDoubleArray(values, count, call->result);
    call->table->freeDoubleArray(values);
    return made;
}

/* Values are read as 32-bit integers (rounded half up, or hexadecimal text
   such as "0xff"), each stored as 4 bytes, least significant first. */
static int32_t runPacked(const Call *call) {
    int32_t *values;
    int32_t count, i, made;
    unsigned char *bytes;
    if (!call->table->toIntArray(argument(call, 2), &values, &count)) {
        return fail(call, "argument 2 (values) is not a sequence of integers");
    }
    if (count > INT32_MAX / 4) {
        call->table->freeIntArray(values);
        return fail(call, "argument 2 (values): %ld values do not fit in one bytes object", (long)count);
    }
    bytes = malloc(count > 0 ? (size_t)count * 4 : 1);
    if (bytes == NULL) {
        call->table->freeIntArray(values);
        return fail(call, "out of memory");
    }
    for (i = 0; i < count; ++i) {
        uint32_t bits = (uint32_t)values[i];
        bytes[4 * i] = (unsigned char)(bits & 0xFFu);
        bytes[4 * i + 1] = (unsigned char)((bits >> 8) & 0xFFu);
        bytes[4 * i + 2] = (unsigned char)((bits >> 16) & 0xFFu);
        bytes[4 * i + 3] = (unsigned char)((bits >> 24) & 0xFFu);
    }
    call->table->freeIntArray(values);
    made = call->table->fromBytes((const char *)bytes, count * 4, call->result);
    free(bytes);
    return made;
}

/* The texts with the separator between them, built in the engine's own
   memory; both readings are given back on every path. */
static int32_t runJoined(const Call *call) {
    char **texts;
    char *separator, *joined;
    int32_t count, i, made;
    size_t length = 0, separatorLength;
    if (!call->table->toStringArray(argument(call, 2), &texts, &count)) {
        return fail(call, "argument 2 (texts) is not a sequence of texts");
    }
    if (!call->table->toString(argument(call, 3), &separator)) {
        call->table->freeStringArray(texts, count);
        return fail(call, "argument 3 (separator) is not text");
    }
    separatorLength = strlen(separator);
    for (i = 0; i < count && length < SIZE_MAX; ++i) {
        size_t part = strlen(texts[i]);
        size_t gap = i > 0 ? separatorLength : 0;
        length = part <= SIZE_MAX - 1 - length - gap ? length + gap + part : SIZE_MAX;
    }
    joined = length < SIZE_MAX ? malloc(length + 1) : NULL;
    if (joined == NULL) {
        call->table->freeString(separator);
        call->table->freeStringArray(texts, count);
        return fail(call, "out of memory");
    }
    joined[0] = '\0';
    length = 0;
    for (i = 0; i < count; ++i) {
        size_t textLength = strlen(texts[i]);
        if (i > 0) {
            memcpy(joined + length, separator, separatorLength);
            length += separatorLength;
        }
        memcpy(joined + length, texts[i], textLength);
        length += textLength;
    }
    joined[length] = '\0';
    call->table->freeString(separator);
    call->table->freeStringArray(texts, count);
    made = call->table->fromString(joined, call->result);
    free(joined);
    return made;
}

/* A number, else a text: the first reading fails for a text, and the
   exception it left needs no clearing before the second one. */
static int32_t runLabel(const Call *call) {
    double number;
    int32_t digits = 6;
    char *text;
    char formatted[64];
    if (call->count == 3) {
        if (!call->table->toInt(argument(call, 3), &digits)) {
            return fail(call, "argument 3 (digits) is not an integer");
        }
        if (digits < 1 || digits > 17) {
            return fail(call, "argument 3 (digits) must be from 1 to 17, got %ld", (long)digits);
        }
    }
    if (call->table->toDouble(argument(call, 2), &number)) {
        snprintf(formatted, sizeof formatted, "%.*g", (int)digits, number);
        return call->table->fromString(formatted, call->result);
    }
    if (call->table->toString(argument(call, 2), &text)) {
        int32_t made = call->table->fromString(text, call->result);
        call->table->freeString(text);
        return made;
    }
    return fail(call, "argument 2 (value) is neither a number nor text");
}

/* Success with no result (None), or a failure naming the bad value. */
static int32_t runCheck(const Call *call) {
    double *values;
    int32_t count, i;
    if (!readValues(call, &values, &count)) {
        return 0;
    }
    for (i = 0; i < count; ++i) {
        if (!isfinite(values[i])) {
            double bad = values[i];
            call->table->freeDoubleArray(values);
            return fail(call, "argument 2 (values): item %ld is %g, not a finite number", (long)i, bad);
        }
    }
    call->table->freeDoubleArray(values);
    return 1;
}

typedef struct Method {
    const char *name;
    int32_t fewestArguments; /* counting the method name */
    int32_t mostArguments;
    const char *usage; /* the expected arguments, for a wrong count */
    int32_t (*run)(const Call *call);
} Method;

static const Method kMethods[] = {
    {"version", 1, 1, "1 argument (method name)", runVersion},
    {"count", 2, 2, "2 arguments (method name, values)", runCount},
    {"sum", 2, 2, "2 arguments (method name, values)", runSum},
    {"isSorted", 2, 2, "2 arguments (method name, values)", runIsSorted},
    {"scaled", 3, 3, "3 arguments (method name, values, factor)", runScaled},
    {"packed", 2, 2, "2 arguments (method name, values)", runPacked},
    {"joined", 3, 3, "3 arguments (method name, texts, separator)", runJoined},
    {"label", 2, 3, "2 or 3 arguments (method name, value[, digits])", runLabel},
    {"check", 2, 2, "2 arguments (method name, values)", runCheck},
};

/* The method of that name, or NULL. */
static const Method *findMethod(const char *name) {
    size_t i;
    for (i = 0; i < sizeof kMethods / sizeof kMethods[0]; ++i) {
        if (strcmp(kMethods[i].name, name) == 0) {
            return &kMethods[i];
        }
    }
    return NULL;
}

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    Call call = {table, count, arguments, result, message, NULL};
    char *name;
    const Method *method;
    int32_t outcome;
    if (count < 1) {
        return fail(&call, "no method name: the first argument names the method");
    }
    if (!table->toString(arguments[0], &name)) {
        return fail(&call, "argument 1 (method name) is not text");
    }
    method = findMethod(name);
    if (method == NULL) {
        outcome = fail(&call, "unknown method \"%.100s\"", name);
    } else {
        call.method = method->name; /* the engine's own text: name is given back below */
        if (count < method->fewestArguments || count > method->mostArguments) {
            outcome = fail(&call, "expected %s, got %ld", method->usage, (long)count);
        } else {
            outcome = method->run(&call);
        }
    }
    table->freeString(name);
    return outcome;
}
