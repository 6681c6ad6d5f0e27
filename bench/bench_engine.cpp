// The bench engine: a chart engine that binds only to the engine contract
// and offers a few methods, each reading its one argument with one table
// routine and returning a small result.
//
// A call with exactly two arguments is (method name, data):
//   "sumDoubles", x    toDoubleArray, sum, freeDoubleArray -> fromDouble
//   "sumInts", x       toIntArray, sum, freeIntArray -> fromDouble
//   "countStrings", x  toStringArray, total length, freeStringArray -> fromDouble
//   "stringLength", x  toString, length, freeString -> fromDouble
// A call with any other number of arguments (0, 1, 3, ...) is the
// call-overhead probe "nothing": it touches no argument and succeeds with no
// result, so that its time is the dispatch alone.
#include <stdint.h>
#include <string.h>

#include <plotvane/engine_contract.h>
#include "consume.h"

namespace {

// Writes a bounded, terminated failure text and returns 0.
int32_t failWith(char *message, const char *text) {
    size_t length = strlen(text);
    if (length >= kMessageBufferSize) {
        length = kMessageBufferSize - 1;
    }
    memcpy(message, text, length);
    message[length] = '\0';
    return 0;
}

// Reads a double array, sums it and gives it back.
int32_t sumDoubles(const ConversionTable *table, ObjectHandle data, ObjectHandle *result,
                   char *message) {
    double *array = nullptr;
    int32_t count = 0;
    if (!table->toDoubleArray(data, &array, &count)) {
        return failWith(message, "sumDoubles: toDoubleArray failed");
    }
    double sum = sumDoubleArray(array, count);
    table->freeDoubleArray(array);
    return table->fromDouble(sum, result);
}

// Reads a 32-bit integer array, sums it and gives it back.
int32_t sumInts(const ConversionTable *table, ObjectHandle data, ObjectHandle *result,
                char *message) {
    int32_t *array = nullptr;
    int32_t count = 0;
    if (!table->toIntArray(data, &array, &count)) {
        return failWith(message, "sumInts: toIntArray failed");
    }
    double sum = sumIntArray(array, count);
    table->freeIntArray(array);
    return table->fromDouble(sum, result);
}

// Reads a string array, totals the lengths and gives it back.
int32_t countStrings(const ConversionTable *table, ObjectHandle data, ObjectHandle *result,
                     char *message) {
    char **array = nullptr;
    int32_t count = 0;
    if (!table->toStringArray(data, &array, &count)) {
        return failWith(message, "countStrings: toStringArray failed");
    }
    int64_t total = totalStringLength(array, count);
    table->freeStringArray(array, count);
    return table->fromDouble(static_cast<double>(total), result);
}

// Reads one string, measures it and gives it back.
int32_t stringLength(const ConversionTable *table, ObjectHandle data, ObjectHandle *result,
                     char *message) {
    char *text = nullptr;
    if (!table->toString(data, &text)) {
        return failWith(message, "stringLength: toString failed");
    }
    size_t length = strlen(text);
    table->freeString(text);
    return table->fromDouble(static_cast<double>(length), result);
}

// Runs the method named by the first argument on the second.
int32_t runNamed(const ConversionTable *table, ObjectHandle *arguments, ObjectHandle *result,
                 char *message) {
    char *name = nullptr;
    if (!table->toString(arguments[0], &name)) {
        return failWith(message, "the method name is not a text");
    }
    int32_t succeeded = 0;
    if (strcmp(name, "sumDoubles") == 0) {
        succeeded = sumDoubles(table, arguments[1], result, message);
    } else if (strcmp(name, "sumInts") == 0) {
        succeeded = sumInts(table, arguments[1], result, message);
    } else if (strcmp(name, "countStrings") == 0) {
        succeeded = countStrings(table, arguments[1], result, message);
    } else if (strcmp(name, "stringLength") == 0) {
        succeeded = stringLength(table, arguments[1], result, message);
    } else {
        succeeded = failWith(message, "unknown method");
    }
    table->freeString(name);
    return succeeded;
}

}  // namespace

// The engine's entry point.
PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(
    const ConversionTable *table, int32_t count, ObjectHandle *arguments, ObjectHandle *result,
    char *message) PLOTVANE_NOEXCEPT {
    if (count != 2) {
        return 1;
    }
    return runNamed(table, arguments, result, message);
}
