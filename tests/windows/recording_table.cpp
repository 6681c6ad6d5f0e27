// The recording routines. Each one appends "routine(arguments)" to the log;
// routines the stand-in engine never calls are logged as unexpected.
#include "recording_table.h"

#include <stdarg.h>
#include <stdio.h>

#include <type_traits>

#define EXPLICIT_CDECL __attribute__((cdecl))

// The contract fixes cdecl for every routine and for the entry point: the
// header's types must be exactly these, whatever the compiler's default.
#define EXPECT_CDECL(member, ...)                                                               \
    static_assert(std::is_same<decltype(ConversionTable::member), __VA_ARGS__>::value, \
                  #member " is not declared cdecl")
// is_same needs an exact match, so changing a parameter, a return type or, where the target tells
// them apart, the calling convention of a member stops the build here.
EXPECT_CDECL(toDouble, int32_t(EXPLICIT_CDECL *)(ObjectHandle, double *));
EXPECT_CDECL(toInt, int32_t(EXPLICIT_CDECL *)(ObjectHandle, int32_t *));
EXPECT_CDECL(toBool, int32_t(EXPLICIT_CDECL *)(ObjectHandle, int32_t *));
EXPECT_CDECL(toString, int32_t(EXPLICIT_CDECL *)(ObjectHandle, char **));
EXPECT_CDECL(freeString, void(EXPLICIT_CDECL *)(char *));
EXPECT_CDECL(toStringArray, int32_t(EXPLICIT_CDECL *)(ObjectHandle, char ***, int32_t *));
EXPECT_CDECL(freeStringArray, void(EXPLICIT_CDECL *)(char **, int32_t));
EXPECT_CDECL(toDoubleArray, int32_t(EXPLICIT_CDECL *)(ObjectHandle, double **, int32_t *));
EXPECT_CDECL(freeDoubleArray, void(EXPLICIT_CDECL *)(void *));
EXPECT_CDECL(toIntArray, int32_t(EXPLICIT_CDECL *)(ObjectHandle, int32_t **, int32_t *));
EXPECT_CDECL(freeIntArray, void(EXPLICIT_CDECL *)(void *));
EXPECT_CDECL(fromDouble, int32_t(EXPLICIT_CDECL *)(double, ObjectHandle *));
EXPECT_CDECL(fromInt, int32_t(EXPLICIT_CDECL *)(int32_t, ObjectHandle *));
EXPECT_CDECL(fromBool, int32_t(EXPLICIT_CDECL *)(int32_t, ObjectHandle *));
EXPECT_CDECL(fromString, int32_t(EXPLICIT_CDECL *)(const char *, ObjectHandle *));
EXPECT_CDECL(fromBytes, int32_t(EXPLICIT_CDECL *)(const char *, int32_t, ObjectHandle *));
EXPECT_CDECL(fromDoubleArray, int32_t(EXPLICIT_CDECL *)(const double *, int32_t, ObjectHandle *));
static_assert(std::is_same<EngineEntry, int32_t(EXPLICIT_CDECL *)(const ConversionTable *, int32_t,
                                                                  ObjectHandle *, ObjectHandle *,
                                                                  char *)>::value,
              "EngineEntry is not declared cdecl");

namespace {

std::string calls;
const double *lastArray = nullptr;  // the array toDoubleArray handed out last

// The objects the result routines hand out, one per routine.
FakeObject madeByFromDouble{"fromDouble", 0, 0, nullptr, 0};
// The name is what resultMaker returns, and the scenario checks compare against it, as in "rc 1
// result fromString".
FakeObject madeByFromString{"fromString", 0, 0, nullptr, 0};
FakeObject madeByFromBytes{"fromBytes", 0, 0, nullptr, 0};
FakeObject madeByFromDoubleArray{"fromDoubleArray", 0, 0, nullptr, 0};

// The record behind a handle.
FakeObject *asObject(ObjectHandle handle) { return reinterpret_cast<FakeObject *>(handle); }

// Appends one formatted entry to the log.
__attribute__((format(printf, 1, 2))) void record(const char *format, ...) {
    // vsnprintf cuts an entry longer than 511 characters instead of overrunning the buffer.
    char entry[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(entry, sizeof entry, format, arguments);
    va_end(arguments);
    // The separator goes in front of every entry but the first, so the log has no leading or
    // trailing space from here.
    if (!calls.empty()) {
        calls += ' ';
    }
    calls += entry;
}

// Like the other argument routines, it dereferences the handle unchecked, so the handle must come
// from asHandle on a live FakeObject.
int32_t PLOTVANE_CDECL toDouble(ObjectHandle object, double *value) {
    record("toDouble(%s)", asObject(object)->name);
    *value = asObject(object)->number;
    return 1;
}

int32_t PLOTVANE_CDECL toInt(ObjectHandle object, int32_t *value) {
    record("toInt(%s)", asObject(object)->name);
    *value = asObject(object)->integer;
    return 1;
}

// The "unexpected" prefix makes the log differ from the exact call list the checks compare with,
// so a call to this routine shows up as a failure.
int32_t PLOTVANE_CDECL toBool(ObjectHandle object, int32_t *) {
    record("unexpected toBool(%s)", asObject(object)->name);
    return 1;
}

// Hands out the object's name itself as its text.
int32_t PLOTVANE_CDECL toString(ObjectHandle object, char **value) {
    record("toString(%s)", asObject(object)->name);
    *value = const_cast<char *>(asObject(object)->name);
    return 1;
}

// Nothing is released: toString handed out the object's own name, which is why the text can still
// be logged here. Null gets its own word because "%s" must not receive a null pointer.
void PLOTVANE_CDECL freeString(char *value) { record("freeString(%s)", value != nullptr ? value : "null"); }

int32_t PLOTVANE_CDECL toStringArray(ObjectHandle object, char ***, int32_t *) {
    record("unexpected toStringArray(%s)", asObject(object)->name);
    return 0;
}

void PLOTVANE_CDECL freeStringArray(char **, int32_t count) { record("unexpected freeStringArray(%d)", count); }

// Gives out the object's own array rather than a copy, so the FakeObject's values must outlive the
// engine's use of them.
int32_t PLOTVANE_CDECL toDoubleArray(ObjectHandle object, double **array, int32_t *count) {
    record("toDoubleArray(%s)", asObject(object)->name);
    *array = asObject(object)->values;
    *count = asObject(object)->count;
    lastArray = *array;
    return 1;
}

// Logs whether the array given back is the one handed out.
void PLOTVANE_CDECL freeDoubleArray(void *array) {
    // Only the address is compared. The memory belongs to whoever built the FakeObject, so it
    // isn't freed.
    record("freeDoubleArray(%s)", array == lastArray ? "handed out" : "other");
}

int32_t PLOTVANE_CDECL toIntArray(ObjectHandle object, int32_t **, int32_t *) {
    record("unexpected toIntArray(%s)", asObject(object)->name);
    return 0;
}

void PLOTVANE_CDECL freeIntArray(void *) { record("unexpected freeIntArray"); }

int32_t PLOTVANE_CDECL fromDouble(double value, ObjectHandle *result) {
    // "%g" drops trailing zeros, so -17.5 is logged as "-17.5" and 4.0 would be "4".
    record("fromDouble(%g)", value);
    *result = asHandle(&madeByFromDouble);
    return 1;
}

int32_t PLOTVANE_CDECL fromInt(int32_t value, ObjectHandle *result) {
    // The null handle makes resultMaker answer "null" for this routine, as there is no static
    // object for it.
    record("unexpected fromInt(%d)", value);
    *result = nullptr;
    return 1;
}

int32_t PLOTVANE_CDECL fromBool(int32_t flag, ObjectHandle *result) {
    record("unexpected fromBool(%d)", flag);
    *result = nullptr;
    return 1;
}

int32_t PLOTVANE_CDECL fromString(const char *value, ObjectHandle *result) {
    record("fromString(\"%s\")", value);
    *result = asHandle(&madeByFromString);
    return 1;
}

int32_t PLOTVANE_CDECL fromBytes(const char *bytes, int32_t length, ObjectHandle *result) {
    // The precision bounds how much is read, so bytes needs no terminator. The length is logged
    // separately because a zero byte would end the printed text early.
    record("fromBytes(\"%.*s\",%d)", static_cast<int>(length), bytes, static_cast<int>(length));
    *result = asHandle(&madeByFromBytes);
    return 1;
}

int32_t PLOTVANE_CDECL fromDoubleArray(const double *array, int32_t count, ObjectHandle *result) {
    std::string values;
    for (int32_t i = 0; i < count; ++i) {
        char number[64];
        // The comma precedes every element but the first: {1.5, -2, 4} becomes "1.5,-2,4", and a
        // count of 0 leaves the brackets empty.
        snprintf(number, sizeof number, i == 0 ? "%g" : ",%g", array[i]);
        values += number;
    }
    record("fromDoubleArray([%s],%d)", values.c_str(), static_cast<int>(count));
    *result = asHandle(&madeByFromDoubleArray);
    return 1;
}

// The initialiser is positional, so the order must follow the members of ConversionTable. Some
// neighbours, such as toInt and toBool, share a signature, and the compiler would accept them
// swapped.
const ConversionTable table = {
    toDouble,   toInt,      toBool,   toString,   freeString,      toStringArray,
    freeStringArray, toDoubleArray, freeDoubleArray, toIntArray, freeIntArray,
    fromDouble, fromInt,    fromBool, fromString, fromBytes,       fromDoubleArray,
};

}  // namespace

// The inverse of asObject. The handle is just the record's address, so it is valid only as long as
// the record.
ObjectHandle asHandle(FakeObject *object) { return reinterpret_cast<ObjectHandle>(object); }

const ConversionTable *recordingTable() { return &table; }

// Returns the live log, not a snapshot: later calls and clearCalls change what the reference
// shows.
const std::string &recordedCalls() { return calls; }

// lastArray is left as it is.
void clearCalls() { calls.clear(); }

// Compares addresses, not names, so an argument object passed back as the result is "foreign" even
// if its name equals a routine's.
const char *resultMaker(ObjectHandle result) {
    if (result == nullptr) {
        return "null";
    }
    for (FakeObject *made : {&madeByFromDouble, &madeByFromString, &madeByFromBytes, &madeByFromDoubleArray}) {
        if (result == asHandle(made)) {
            return made->name;
        }
    }
    return "foreign";
}
