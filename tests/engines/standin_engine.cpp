// A stand-in chart engine for the tests. It binds to the entry contract and
// lets a test drive any table routine on any argument and observe the
// outcome. Being test code, it also uses the interpreter's API directly to
// inspect pending exceptions and to package what it observed.
//
// callMethod(name, ...) where name is one of:
//   "identity"                 text naming this copy of the engine
//   "none"                     success, no result
//   "fail", text               failure with that message
//   "count"                    number of arguments
//   (no arguments)             fails with "no method name", or with another
//                              text if the handle array was not null
//   "args", ...                tuple of the very handles received
//   "table"                    bytes: table address, then its 17 slots
//   "read", routine, object    (rc, pending exception or None, value)
//   "readAfterFailure", routine, object[, first]  the same after a failed
//                              toDouble(first), None by default, whose
//                              exception is left pending
//   "makeAfterFailure", routine, first, params...  makeProbe after a failed
//                              toDouble(first) whose exception is left pending
//   "make", routine, params... stores the routine's object as the result
//   "makeProbe", routine, params...  (rc, object or None, isNull, exception)
//   "makeDiscard", routine, params...  makes it, drops it, stores nothing
//   "failRead", object[, result]  toDouble (failing), then success with
//                              fromInt(result) or no result
//   "numberElseText", object   toDouble, else toString: float or bytes
//   "failWithResult"           stores an object, then reports failure
//   "noTerminator"             fills the message buffer without a NUL
//   "badUtf8Message"           a message that is not UTF-8
//   "returnCode", value        returns value (any 32-bit pattern) with no
//                              result, having written a message
//   "badTextThenResult"        fromString of invalid UTF-8, dropped, then
//                              success with fromInt(7)
//   "badTextThenRead", object  fromString of invalid UTF-8, dropped, then
//                              toDouble(object) (whatever it runs), then
//                              success with no result
//   "readThenBadText", object  the same the other way round: toDouble(object)
//                              first, then fromString of invalid UTF-8
//   "readThen", next, routine, object[, second]  reads object with routine,
//                              then: "retry" reads second with toDouble and
//                              succeeds with fromDouble of it (no result if
//                              that fails too); "fail" reports failure with
//                              "reading failed"; "result" has stored
//                              fromDouble(2.5) before the reading and succeeds
//   "misuseRead", routine, misuse, object  an argument routine given a null
//                              "handle", or a null "storage" (for arrays
//                              also only a null "array" or "count"):
//                              (rc, pending exception or None)
//   "misuseMake", routine, misuse[, length]  a result routine given a null
//                              "storage", or (fromBytes, fromDoubleArray) a
//                              "null block" or a "live block" of that length;
//                              then success with what it stored, after
//                              failing with "routine returned 0" if it did
//   "releaseNulls"             every release routine given null; no result
//   "stackAddress"             the address of a local of this call, as int
//   "sum", routine, object     the sum of toDoubleArray's or toIntArray's
//                              elements, as a float
//   "releaseCrosswise", object the sum of both, each array released through
//                              the other array's release routine
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "../../bridge/engine_contract.h"

namespace {

// The table of the call in progress on this thread: a conversion may let
// another thread call in while this call waits.
thread_local const ConversionTable *T;

// The row of rows whose name is name, or null.
template <typename Row, size_t count>
const Row *findNamed(const Row (&rows)[count], const char *name) {
    for (const Row &row : rows) {
        if (strcmp(name, row.name) == 0) return &row;
    }
    return nullptr;
}

// Writes a failure text (bounded, terminated) and returns 0.
int32_t failWith(char *message, const char *text) {
    size_t length = strlen(text);
    if (length >= kMessageBufferSize) length = kMessageBufferSize - 1;
    memcpy(message, text, length);
    message[length] = '\0';
    return 0;
}

// Takes the pending exception's value (None if nothing is pending).
PyObject *takeException() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    if (type == nullptr) {
        Py_RETURN_NONE;
    }
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace != nullptr) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    return value;
}

// (bytes of the string, whether it is the shared empty string). The shared
// empty string is recognised as the one pointer every empty string shares.
thread_local char *sharedEmpty = nullptr;
PyObject *describeString(const char *s) {
    if (s == nullptr) Py_RETURN_NONE;
    return Py_BuildValue("(y,O)", s, (s[0] == '\0' && s == sharedEmpty) ? Py_True : Py_False);
}

// Learns the shared empty string's address from toString(None); on every
// reading, since each module that loads this engine has its own.
void learnSharedEmpty() {
    char *s = nullptr;
    sharedEmpty = T->toString(Py_None, &s) ? s : nullptr;
}

// The table's array routine and release routine for each element type.
int32_t readArray(ObjectHandle object, char ***items, int32_t *count) {
    return T->toStringArray(object, items, count);
}
int32_t readArray(ObjectHandle object, double **items, int32_t *count) {
    return T->toDoubleArray(object, items, count);
}
int32_t readArray(ObjectHandle object, int32_t **items, int32_t *count) {
    return T->toIntArray(object, items, count);
}
void releaseArray(char **items, int32_t count) { T->freeStringArray(items, count); }
void releaseArray(double *items, int32_t) { T->freeDoubleArray(items); }
void releaseArray(int32_t *items, int32_t) { T->freeIntArray(items); }

PyObject *describeItem(const char *s) { return describeString(s); }
PyObject *describeItem(double d) { return PyFloat_FromDouble(d); }
PyObject *describeItem(int32_t i) { return PyLong_FromLong(i); }

// Each "read" probe stores the description of what the routine delivered in
// *value (left null when it delivered nothing) and returns its return code.
int32_t probeDouble(ObjectHandle object, PyObject **value) {
    double d = 0;
    int32_t rc = T->toDouble(object, &d);
    if (rc) *value = PyFloat_FromDouble(d);
    return rc;
}

int32_t probeInt(ObjectHandle object, PyObject **value) {
    int32_t i = 0;
    int32_t rc = T->toInt(object, &i);
    if (rc) *value = PyLong_FromLong(i);
    return rc;
}

// The stored flag whatever the return code: toBool always stores one.
int32_t probeBool(ObjectHandle object, PyObject **value) {
    int32_t b = -1;
    int32_t rc = T->toBool(object, &b);
    *value = PyLong_FromLong(b);
    return rc;
}

int32_t probeString(ObjectHandle object, PyObject **value) {
    char *s = nullptr;
    int32_t rc = T->toString(object, &s);
    if (rc) {
        *value = describeString(s);
        T->freeString(s);
    }
    return rc;
}

// ([item descriptions], count, whether the array pointer is null).
template <typename Element>
int32_t probeArray(ObjectHandle object, PyObject **value) {
    Element *a = nullptr;
    int32_t n = -1;
    int32_t rc = readArray(object, &a, &n);
    if (rc) {
        PyObject *items = PyList_New(n);
        for (int32_t i = 0; i < n; ++i) PyList_SetItem(items, i, describeItem(a[i]));
        *value = Py_BuildValue("(N,i,O)", items, n, a == nullptr ? Py_True : Py_False);
        releaseArray(a, n);
    }
    return rc;
}

// Each "misuseRead" call passes given as the handle and, where asked, null
// for the storage of the value (nullValue) or of an array's count.
int32_t misuseDouble(ObjectHandle given, bool nullValue, bool) {
    double d;
    return T->toDouble(given, nullValue ? nullptr : &d);
}

int32_t misuseInt(ObjectHandle given, bool nullValue, bool) {
    int32_t i;
    return T->toInt(given, nullValue ? nullptr : &i);
}

int32_t misuseBool(ObjectHandle given, bool nullValue, bool) {
    int32_t b;
    return T->toBool(given, nullValue ? nullptr : &b);
}

int32_t misuseString(ObjectHandle given, bool nullValue, bool) {
    char *text;
    int32_t rc = T->toString(given, nullValue ? nullptr : &text);
    if (rc && !nullValue) T->freeString(text);
    return rc;
}

template <typename Element>
int32_t misuseArray(ObjectHandle given, bool nullValue, bool nullCount) {
    Element *a = nullptr;
    int32_t n;
    int32_t rc = readArray(given, nullValue ? nullptr : &a, nullCount ? nullptr : &n);
    if (rc && !nullValue && !nullCount) releaseArray(a, n);
    return rc;
}

struct ArgumentRoutine {
    const char *name;
    int32_t (*probe)(ObjectHandle object, PyObject **value);
    int32_t (*misuse)(ObjectHandle given, bool nullValue, bool nullCount);
};

const ArgumentRoutine argumentRoutines[] = {
    {"toDouble", probeDouble, misuseDouble},
    {"toInt", probeInt, misuseInt},
    {"toBool", probeBool, misuseBool},
    {"toString", probeString, misuseString},
    {"toStringArray", probeArray<char *>, misuseArray<char *>},
    {"toDoubleArray", probeArray<double>, misuseArray<double>},
    {"toIntArray", probeArray<int32_t>, misuseArray<int32_t>},
};

// Runs one reading routine on object; builds (rc, exception, value).
PyObject *readWith(const char *routine, PyObject *object) {
    learnSharedEmpty();
    const ArgumentRoutine *found = findNamed(argumentRoutines, routine);
    if (found == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromString("unknown routine");
    }
    PyObject *value = nullptr;
    int32_t rc = found->probe(object, &value);
    PyObject *exception = takeException();
    if (value == nullptr) {
        value = Py_None;
        Py_INCREF(value);
    }
    return Py_BuildValue("(i,N,N)", rc, exception, value);
}

// A 32-bit pattern from an int, modulo 2^32.
int32_t bitsOf(PyObject *number) {
    uint32_t bits = static_cast<uint32_t>(PyLong_AsUnsignedLongLongMask(number));
    int32_t v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// Each "make" call reads its native values from the parameters first (None
// when there are none) and second (fromBytes: a length other than the
// bytes' own).
int32_t makeDouble(PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromDouble(PyFloat_AsDouble(first), made);
}

int32_t makeInt(PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromInt(bitsOf(first), made);
}

int32_t makeBool(PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromBool(bitsOf(first), made);
}

int32_t makeString(PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromString(first == Py_None ? nullptr : PyBytes_AsString(first), made);
}

int32_t makeBytes(PyObject *first, PyObject *const *params, int32_t count, PyObject **made) {
    Py_ssize_t length = PyBytes_Size(first);
    if (count > 1) length = PyLong_AsSsize_t(params[1]);
    return T->fromBytes(PyBytes_AsString(first), static_cast<int32_t>(length), made);
}

int32_t makeDoubleArray(PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    Py_ssize_t n = PyList_Size(first);
    double *a = static_cast<double *>(PyMem_Malloc(sizeof(double) * (n > 0 ? n : 1)));
    for (Py_ssize_t i = 0; i < n; ++i) a[i] = PyFloat_AsDouble(PyList_GetItem(first, i));
    int32_t rc = T->fromDoubleArray(a, static_cast<int32_t>(n), made);
    PyMem_Free(a);
    return rc;
}

// Each "misuseMake" call passes storage (null where asked) and for the block
// routines a live block of length values, or a null one.
int32_t misuseDoubleResult(bool, int32_t, ObjectHandle *storage) { return T->fromDouble(1.5, storage); }
int32_t misuseIntResult(bool, int32_t, ObjectHandle *storage) { return T->fromInt(1, storage); }
int32_t misuseBoolResult(bool, int32_t, ObjectHandle *storage) { return T->fromBool(1, storage); }
int32_t misuseStringResult(bool, int32_t, ObjectHandle *storage) { return T->fromString("text", storage); }

int32_t misuseBytesResult(bool live, int32_t length, ObjectHandle *storage) {
    static const char bytes[8] = "abcdefg";
    return T->fromBytes(live ? bytes : nullptr, length, storage);
}

int32_t misuseDoubleArrayResult(bool live, int32_t length, ObjectHandle *storage) {
    static const double doubles[2] = {1.5, 2.5};
    return T->fromDoubleArray(live ? doubles : nullptr, length, storage);
}

struct ResultRoutine {
    const char *name;
    int32_t (*make)(PyObject *first, PyObject *const *params, int32_t count, PyObject **made);
    int32_t (*misuse)(bool live, int32_t length, ObjectHandle *storage);
};

const ResultRoutine resultRoutines[] = {
    {"fromDouble", makeDouble, misuseDoubleResult},
    {"fromInt", makeInt, misuseIntResult},
    {"fromBool", makeBool, misuseBoolResult},
    {"fromString", makeString, misuseStringResult},
    {"fromBytes", makeBytes, misuseBytesResult},
    {"fromDoubleArray", makeDoubleArray, misuseDoubleArrayResult},
};

// Calls one result routine with native values read from params; -1 for a
// routine it does not know.
int32_t makeWith(const char *routine, PyObject *const *params, int32_t count, PyObject **made) {
    *made = nullptr;
    const ResultRoutine *found = findNamed(resultRoutines, routine);
    if (found == nullptr) return -1;
    return found->make(count > 0 ? params[0] : Py_None, params, count, made);
}

// Calls an argument routine the way misuse names: a null "handle", a null
// "storage" for every result, or (array routines) a null "array" or "count".
int32_t misuseRead(const char *routine, const char *misuse, ObjectHandle object) {
    const ArgumentRoutine *found = findNamed(argumentRoutines, routine);
    if (found == nullptr) return -1;
    bool nullHandle = strcmp(misuse, "handle") == 0;
    bool nullValue = strcmp(misuse, "storage") == 0 || strcmp(misuse, "array") == 0;
    bool nullCount = strcmp(misuse, "storage") == 0 || strcmp(misuse, "count") == 0;
    return found->misuse(nullHandle ? nullptr : object, nullValue, nullCount);
}

// Calls a result routine the way misuse names: a null "storage", or for the
// block routines a "null block" or a "live block" of the given length.
int32_t misuseMake(const char *routine, const char *misuse, int32_t length, ObjectHandle *made) {
    const ResultRoutine *found = findNamed(resultRoutines, routine);
    if (found == nullptr) return -1;
    ObjectHandle *storage = strcmp(misuse, "storage") == 0 ? nullptr : made;
    return found->misuse(strcmp(misuse, "live block") == 0, length, storage);
}

// Runs one result routine; builds (rc, object or None, whether null, exception).
PyObject *makeProbe(const char *routine, PyObject *const *params, int32_t count) {
    PyObject *made = nullptr;
    int32_t rc = makeWith(routine, params, count, &made);
    PyObject *exception = takeException();
    PyObject *object = made != nullptr ? made : (Py_INCREF(Py_None), Py_None);
    return Py_BuildValue("(i,N,O,N)", rc, object, made == nullptr ? Py_True : Py_False, exception);
}

// The method name of a call, read through the table as the engine would.
bool methodName(ObjectHandle object, char *name, size_t capacity) {
    char *text = nullptr;
    if (!T->toString(object, &text)) return false;
    strncpy(name, text, capacity - 1);
    name[capacity - 1] = '\0';
    T->freeString(text);
    return true;
}

// One call in progress: what runMethod received, and the routine named by
// args[1] (empty if there is none).
struct Call {
    const ConversionTable *table;
    int32_t count;
    ObjectHandle *args;
    ObjectHandle *result;
    char *message;
    const char *routine;
};

// Each method in a function of its own, so that a nested call costs the
// stack only the frames of the method it runs.
#define STANDIN_METHOD(name) __attribute__((noinline)) int32_t name(const Call &c)

STANDIN_METHOD(identity) { return T->fromString(STANDIN_IDENTITY, c.result); }

STANDIN_METHOD(none) {
    (void)c;
    return 1;
}

STANDIN_METHOD(fail) {
    char *text = nullptr;
    if (c.count < 2 || !T->toString(c.args[1], &text)) return failWith(c.message, "fail needs a text");
    failWith(c.message, text);
    T->freeString(text);
    return 0;
}

STANDIN_METHOD(countArguments) { return T->fromInt(c.count, c.result); }

STANDIN_METHOD(stackAddress) {
    volatile char marker = 0;
    *c.result = PyLong_FromVoidPtr(const_cast<char *>(&marker));
    return 1;
}

STANDIN_METHOD(argumentTuple) {
    PyObject *tuple = PyTuple_New(c.count);
    for (int32_t i = 0; i < c.count; ++i) {
        Py_INCREF(c.args[i]);
        PyTuple_SetItem(tuple, i, c.args[i]);
    }
    *c.result = tuple;
    return 1;
}

STANDIN_METHOD(tableBytes) {
    char bytes[18 * sizeof(void *)];
    const void *address = c.table;
    memcpy(bytes, &address, sizeof address);
    memcpy(bytes + sizeof(void *), c.table, sizeof *c.table);
    return T->fromBytes(bytes, static_cast<int32_t>(sizeof bytes), c.result);
}

STANDIN_METHOD(returnCode) {
    int32_t code = 0;
    if (c.count < 2 || !T->toInt(c.args[1], &code)) return failWith(c.message, "returnCode needs a number");
    failWith(c.message, "returned by returnCode");
    return code;
}

STANDIN_METHOD(badTextThenResult) {
    PyObject *made = nullptr;
    T->fromString("a\xff", &made);
    Py_XDECREF(made);
    return T->fromInt(7, c.result);
}

// badTextThenRead and readThenBadText.
int32_t badTextAndRead(const Call &c, bool readFirst) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (readFirst) T->toDouble(c.args[1], &d);
    PyObject *made = nullptr;
    T->fromString("a\xff", &made);
    Py_XDECREF(made);
    if (!readFirst) T->toDouble(c.args[1], &d);
    return 1;
}

STANDIN_METHOD(badTextThenRead) { return badTextAndRead(c, false); }
STANDIN_METHOD(readThenBadText) { return badTextAndRead(c, true); }

STANDIN_METHOD(read) {
    if (c.count != 3) return failWith(c.message, "unknown method");
    *c.result = readWith(c.routine, c.args[2]);
    return 1;
}

// Fails toDouble(first) and leaves its exception pending; false (having
// written the message) if that reading succeeded or left nothing pending.
bool failFirst(const Call &c, ObjectHandle first) {
    double d;
    if (T->toDouble(first, &d) || PyErr_Occurred() == nullptr) {
        failWith(c.message, "expected a pending exception");
        return false;
    }
    return true;
}

STANDIN_METHOD(readAfterFailure) {
    if (c.count != 3 && c.count != 4) return failWith(c.message, "unknown method");
    if (!failFirst(c, c.count == 4 ? c.args[3] : Py_None)) return 0;
    *c.result = readWith(c.routine, c.args[2]);
    return 1;
}

STANDIN_METHOD(makeAfterFailure) {
    if (c.count < 3) return failWith(c.message, "unknown method");
    if (!failFirst(c, c.args[2])) return 0;
    *c.result = makeProbe(c.routine, c.args + 3, c.count - 3);
    return 1;
}

STANDIN_METHOD(make) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    return makeWith(c.routine, c.args + 2, c.count - 2, c.result) == 1 ? 1 : failWith(c.message, "make failed");
}

STANDIN_METHOD(makeDiscard) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    PyObject *made = nullptr;
    int32_t rc = makeWith(c.routine, c.args + 2, c.count - 2, &made);
    Py_XDECREF(made);
    return rc == 1 ? 1 : failWith(c.message, "make failed");
}

STANDIN_METHOD(makeProbeMethod) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    *c.result = makeProbe(c.routine, c.args + 2, c.count - 2);
    return 1;
}

// Adds the items of object, read as an array of Element, to *total.
template <typename Element>
bool addItems(ObjectHandle object, double *total) {
    Element *a = nullptr;
    int32_t n = 0;
    if (!readArray(object, &a, &n)) return false;
    for (int32_t i = 0; i < n; ++i) *total += a[i];
    releaseArray(a, n);
    return true;
}

STANDIN_METHOD(sum) {
    if (c.count != 3) return failWith(c.message, "unknown method");
    double total = 0;
    if (strcmp(c.routine, "toDoubleArray") == 0) {
        if (!addItems<double>(c.args[2], &total)) return failWith(c.message, "not an array of numbers");
    } else if (!addItems<int32_t>(c.args[2], &total)) {
        return failWith(c.message, "not an array of integers");
    }
    return T->fromDouble(total, c.result);
}

STANDIN_METHOD(releaseCrosswise) {
    if (c.count != 2) return failWith(c.message, "unknown method");
    double *doubles = nullptr;
    int32_t *ints = nullptr;
    int32_t doubleCount = 0, intCount = 0;
    if (!T->toDoubleArray(c.args[1], &doubles, &doubleCount)) return failWith(c.message, "not an array of numbers");
    if (!T->toIntArray(c.args[1], &ints, &intCount)) {
        T->freeDoubleArray(doubles);
        return failWith(c.message, "not an array of integers");
    }
    double total = 0;
    for (int32_t i = 0; i < doubleCount; ++i) total += doubles[i];
    for (int32_t i = 0; i < intCount; ++i) total += ints[i];
    T->freeIntArray(doubles);
    T->freeDoubleArray(ints);
    return T->fromDouble(total, c.result);
}

STANDIN_METHOD(failRead) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (T->toDouble(c.args[1], &d)) return failWith(c.message, "expected the reading to fail");
    if (c.count >= 3) {
        int32_t v = 0;
        if (!T->toInt(c.args[2], &v)) return failWith(c.message, "result is not a number");
        return T->fromInt(v, c.result);
    }
    return 1;
}

STANDIN_METHOD(numberElseText) {
    if (c.count < 2) return failWith(c.message, "unknown method");
    double d;
    if (T->toDouble(c.args[1], &d)) return T->fromDouble(d, c.result);
    char *text = nullptr;
    if (!T->toString(c.args[1], &text)) return failWith(c.message, "neither number nor text");
    int32_t rc = T->fromBytes(text, static_cast<int32_t>(strlen(text)), c.result);
    T->freeString(text);
    return rc;
}

// Reads with the named routine and leaves its exception pending, as a
// routine that failed leaves it (readWith takes it, to report it).
void readLeavingException(const char *routine, ObjectHandle object) {
    PyObject *probe = readWith(routine, object);
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyObject *left = PyTuple_Check(probe) ? PyTuple_GetItem(probe, 1) : nullptr;  // borrowed
    if (left != nullptr && left != Py_None) {
        value = left;
        Py_INCREF(value);
        type = PyObject_Type(value);
        trace = PyException_GetTraceback(value);
    }
    Py_DECREF(probe);
    PyErr_Restore(type, value, trace);
}

STANDIN_METHOD(readThen) {
    if (c.count < 4) return failWith(c.message, "unknown method");
    const char *next = c.routine;  // args[1]
    char routine[32];
    if (!methodName(c.args[2], routine, sizeof routine)) return failWith(c.message, "routine name is not text");
    if (strcmp(next, "result") == 0) T->fromDouble(2.5, c.result);
    readLeavingException(routine, c.args[3]);
    if (strcmp(next, "fail") == 0) return failWith(c.message, "reading failed");
    if (strcmp(next, "retry") == 0 && c.count >= 5) {
        double d;
        if (T->toDouble(c.args[4], &d)) return T->fromDouble(d, c.result);
    }
    return 1;
}

STANDIN_METHOD(misuseReadMethod) {
    char misuse[16] = "";
    if (c.count != 4 || !methodName(c.args[2], misuse, sizeof misuse)) return failWith(c.message, "misuse is not text");
    int32_t rc = misuseRead(c.routine, misuse, c.args[3]);
    if (rc < 0) return failWith(c.message, "unknown routine");
    PyObject *exception = takeException();
    *c.result = Py_BuildValue("(i,N)", rc, exception);
    return 1;
}

STANDIN_METHOD(misuseMakeMethod) {
    char misuse[16] = "";
    int32_t length = 0;
    if (c.count < 3 || !methodName(c.args[2], misuse, sizeof misuse)) return failWith(c.message, "misuse is not text");
    if (c.count >= 4 && !T->toInt(c.args[3], &length)) return failWith(c.message, "length is not a number");
    PyObject *made = nullptr;
    int32_t rc = misuseMake(c.routine, misuse, length, &made);
    if (rc < 0) return failWith(c.message, "unknown routine");
    if (rc != 1) {
        Py_XDECREF(made);
        return failWith(c.message, "routine returned 0");
    }
    *c.result = made;
    return 1;
}

STANDIN_METHOD(releaseNulls) {
    (void)c;
    T->freeString(nullptr);
    T->freeStringArray(nullptr, 5);
    T->freeDoubleArray(nullptr);
    T->freeIntArray(nullptr);
    return 1;
}

STANDIN_METHOD(failWithResult) {
    T->fromInt(7, c.result);
    return failWith(c.message, "failed with a result");
}

STANDIN_METHOD(noTerminator) {
    memset(c.message, 'A', kMessageBufferSize);
    return 0;
}

STANDIN_METHOD(badUtf8Message) { return failWith(c.message, "bad \xff\xfe message"); }

struct Method {
    const char *name;
    int32_t (*run)(const Call &c);
    bool readsRoutine;  // whether args[1], if given, is read as a name first
};

const Method methods[] = {
    {"identity", identity, false},
    {"none", none, false},
    {"fail", fail, false},
    {"count", countArguments, false},
    {"stackAddress", stackAddress, false},
    {"args", argumentTuple, false},
    {"table", tableBytes, false},
    {"returnCode", returnCode, false},
    {"badTextThenResult", badTextThenResult, false},
    {"badTextThenRead", badTextThenRead, false},
    {"readThenBadText", readThenBadText, false},
    {"failRead", failRead, false},
    {"numberElseText", numberElseText, false},
    {"releaseCrosswise", releaseCrosswise, false},
    {"releaseNulls", releaseNulls, false},
    {"failWithResult", failWithResult, false},
    {"noTerminator", noTerminator, false},
    {"badUtf8Message", badUtf8Message, false},
    {"read", read, true},
    {"sum", sum, true},
    {"readAfterFailure", readAfterFailure, true},
    {"makeAfterFailure", makeAfterFailure, true},
    {"make", make, true},
    {"makeDiscard", makeDiscard, true},
    {"makeProbe", makeProbeMethod, true},
    {"readThen", readThen, true},
    {"misuseRead", misuseReadMethod, true},
    {"misuseMake", misuseMakeMethod, true},
};

// Finds the method and reads its routine name; runs it.
__attribute__((noinline)) int32_t runNamed(const char *name, Call &c) {
    const Method *method = findNamed(methods, name);
    if (method == nullptr) return failWith(c.message, "unknown method");
    char routine[32] = "";
    if (method->readsRoutine && c.count >= 2 && !methodName(c.args[1], routine, sizeof routine)) {
        return failWith(c.message, "routine name is not text");
    }
    c.routine = routine;
    return method->run(c);
}

}  // namespace

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL
runMethod(const ConversionTable *table, int32_t count, ObjectHandle *args, ObjectHandle *result,
          char *message) PLOTVANE_NOEXCEPT {
    const ConversionTable *outerTable = T;
    T = table;
    struct Restore {
        const ConversionTable *previous;
        ~Restore() { T = previous; }
    } restore{outerTable};

    if (*result != nullptr) return failWith(message, "result slot not null on entry");
    if (count == 0) {
        if (args != nullptr) return failWith(message, "handle array not null for no arguments");
        return failWith(message, "no method name");
    }
    char name[64];
    if (!methodName(args[0], name, sizeof name)) return failWith(message, "method name is not text");
    Call c{table, count, args, result, message, ""};
    return runNamed(name, c);
}
