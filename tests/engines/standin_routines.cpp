// The stand-in engine's probes of single table routines: what each routine
// delivered, described as Python objects, and calls that misuse it.
#include "standin_routines.h"

namespace standin {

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

// The table's array routine and release routine for each element type.
int32_t readArray(const ConversionTable *T, ObjectHandle object, char ***items, int32_t *count) {
    return T->toStringArray(object, items, count);
}
int32_t readArray(const ConversionTable *T, ObjectHandle object, double **items, int32_t *count) {
    return T->toDoubleArray(object, items, count);
}
int32_t readArray(const ConversionTable *T, ObjectHandle object, int32_t **items, int32_t *count) {
    return T->toIntArray(object, items, count);
}
void releaseArray(const ConversionTable *T, char **items, int32_t count) { T->freeStringArray(items, count); }
void releaseArray(const ConversionTable *T, double *items, int32_t) { T->freeDoubleArray(items); }
void releaseArray(const ConversionTable *T, int32_t *items, int32_t) { T->freeIntArray(items); }

namespace {

// (bytes of the string, whether it is the shared empty string). The shared
// empty string is recognised as the one pointer every empty string shares.
PyObject *describeString(const char *s, const char *sharedEmpty) {
    if (s == nullptr) Py_RETURN_NONE;
    return Py_BuildValue("(y,O)", s, (s[0] == '\0' && s == sharedEmpty) ? Py_True : Py_False);
}

// The shared empty string's address, from toString(None); asked of the
// table in use, since each module that loads this engine has its own.
const char *sharedEmptyOf(const ConversionTable *T) {
    char *s = nullptr;
    return T->toString(Py_None, &s) ? s : nullptr;
}

PyObject *describeItem(const char *s, const char *sharedEmpty) { return describeString(s, sharedEmpty); }
PyObject *describeItem(double d, const char *) { return PyFloat_FromDouble(d); }
PyObject *describeItem(int32_t i, const char *) { return PyLong_FromLong(i); }

// Each "read" probe stores the description of what the routine delivered in
// *value (left null when it delivered nothing) and returns its return code.
int32_t probeDouble(const ConversionTable *T, ObjectHandle object, PyObject **value) {
    double d = 0;
    int32_t rc = T->toDouble(object, &d);
    if (rc) *value = PyFloat_FromDouble(d);
    return rc;
}

int32_t probeInt(const ConversionTable *T, ObjectHandle object, PyObject **value) {
    int32_t i = 0;
    int32_t rc = T->toInt(object, &i);
    if (rc) *value = PyLong_FromLong(i);
    return rc;
}

// The stored flag whatever the return code: toBool always stores one.
int32_t probeBool(const ConversionTable *T, ObjectHandle object, PyObject **value) {
    int32_t b = -1;
    int32_t rc = T->toBool(object, &b);
    *value = PyLong_FromLong(b);
    return rc;
}

int32_t probeString(const ConversionTable *T, ObjectHandle object, PyObject **value) {
    char *s = nullptr;
    int32_t rc = T->toString(object, &s);
    if (rc) {
        *value = describeString(s, sharedEmptyOf(T));
        T->freeString(s);
    }
    return rc;
}

// ([item descriptions], count, whether the array pointer is null).
template <typename Element>
int32_t probeArray(const ConversionTable *T, ObjectHandle object, PyObject **value) {
    Element *a = nullptr;
    int32_t n = -1;
    int32_t rc = readArray(T, object, &a, &n);
    if (rc) {
        const char *sharedEmpty = sharedEmptyOf(T);
        PyObject *items = PyList_New(n);
        for (int32_t i = 0; i < n; ++i) PyList_SetItem(items, i, describeItem(a[i], sharedEmpty));
        *value = Py_BuildValue("(N,i,O)", items, n, a == nullptr ? Py_True : Py_False);
        releaseArray(T, a, n);
    }
    return rc;
}

// Each "misuseRead" call passes given as the handle and, where asked, null
// for the storage of the value (nullValue) or of an array's count.
int32_t misuseDouble(const ConversionTable *T, ObjectHandle given, bool nullValue, bool) {
    double d;
    return T->toDouble(given, nullValue ? nullptr : &d);
}

int32_t misuseInt(const ConversionTable *T, ObjectHandle given, bool nullValue, bool) {
    int32_t i;
    return T->toInt(given, nullValue ? nullptr : &i);
}

int32_t misuseBool(const ConversionTable *T, ObjectHandle given, bool nullValue, bool) {
    int32_t b;
    return T->toBool(given, nullValue ? nullptr : &b);
}

int32_t misuseString(const ConversionTable *T, ObjectHandle given, bool nullValue, bool) {
    char *text;
    int32_t rc = T->toString(given, nullValue ? nullptr : &text);
    if (rc && !nullValue) T->freeString(text);
    return rc;
}

template <typename Element>
int32_t misuseArray(const ConversionTable *T, ObjectHandle given, bool nullValue, bool nullCount) {
    Element *a = nullptr;
    int32_t n;
    int32_t rc = readArray(T, given, nullValue ? nullptr : &a, nullCount ? nullptr : &n);
    if (rc && !nullValue && !nullCount) releaseArray(T, a, n);
    return rc;
}

struct ArgumentRoutine {
    const char *name;
    int32_t (*probe)(const ConversionTable *T, ObjectHandle object, PyObject **value);
    int32_t (*misuse)(const ConversionTable *T, ObjectHandle given, bool nullValue, bool nullCount);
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
int32_t makeDouble(const ConversionTable *T, PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromDouble(PyFloat_AsDouble(first), made);
}

int32_t makeInt(const ConversionTable *T, PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromInt(bitsOf(first), made);
}

int32_t makeBool(const ConversionTable *T, PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromBool(bitsOf(first), made);
}

int32_t makeString(const ConversionTable *T, PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    return T->fromString(first == Py_None ? nullptr : PyBytes_AsString(first), made);
}

int32_t makeBytes(const ConversionTable *T, PyObject *first, PyObject *const *params, int32_t count, PyObject **made) {
    Py_ssize_t length = PyBytes_Size(first);
    if (count > 1) length = PyLong_AsSsize_t(params[1]);
    return T->fromBytes(PyBytes_AsString(first), static_cast<int32_t>(length), made);
}

int32_t makeDoubleArray(const ConversionTable *T, PyObject *first, PyObject *const *, int32_t, PyObject **made) {
    Py_ssize_t n = PyList_Size(first);
    double *a = static_cast<double *>(PyMem_Malloc(sizeof(double) * (n > 0 ? n : 1)));
    for (Py_ssize_t i = 0; i < n; ++i) a[i] = PyFloat_AsDouble(PyList_GetItem(first, i));
    int32_t rc = T->fromDoubleArray(a, static_cast<int32_t>(n), made);
    PyMem_Free(a);
    return rc;
}

// Each "misuseMake" call passes storage (null where asked) and for the block
// routines a live block of length values, or a null one.
int32_t misuseDoubleResult(const ConversionTable *T, bool, int32_t, ObjectHandle *storage) { return T->fromDouble(1.5, storage); }
int32_t misuseIntResult(const ConversionTable *T, bool, int32_t, ObjectHandle *storage) { return T->fromInt(1, storage); }
int32_t misuseBoolResult(const ConversionTable *T, bool, int32_t, ObjectHandle *storage) { return T->fromBool(1, storage); }
int32_t misuseStringResult(const ConversionTable *T, bool, int32_t, ObjectHandle *storage) { return T->fromString("text", storage); }

int32_t misuseBytesResult(const ConversionTable *T, bool live, int32_t length, ObjectHandle *storage) {
    static const char bytes[8] = "abcdefg";
    return T->fromBytes(live ? bytes : nullptr, length, storage);
}

int32_t misuseDoubleArrayResult(const ConversionTable *T, bool live, int32_t length, ObjectHandle *storage) {
    static const double doubles[2] = {1.5, 2.5};
    return T->fromDoubleArray(live ? doubles : nullptr, length, storage);
}

struct ResultRoutine {
    const char *name;
    int32_t (*make)(const ConversionTable *T, PyObject *first, PyObject *const *params, int32_t count, PyObject **made);
    int32_t (*misuse)(const ConversionTable *T, bool live, int32_t length, ObjectHandle *storage);
};

const ResultRoutine resultRoutines[] = {
    {"fromDouble", makeDouble, misuseDoubleResult},
    {"fromInt", makeInt, misuseIntResult},
    {"fromBool", makeBool, misuseBoolResult},
    {"fromString", makeString, misuseStringResult},
    {"fromBytes", makeBytes, misuseBytesResult},
    {"fromDoubleArray", makeDoubleArray, misuseDoubleArrayResult},
};

}  // namespace

// Runs one reading routine on object; builds (rc, exception, value).
PyObject *readWith(const ConversionTable *T, const char *routine, PyObject *object) {
    const ArgumentRoutine *found = findNamed(argumentRoutines, routine);
    if (found == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromString("unknown routine");
    }
    PyObject *value = nullptr;
    int32_t rc = found->probe(T, object, &value);
    PyObject *exception = takeException();
    if (value == nullptr) {
        value = Py_None;
        Py_INCREF(value);
    }
    return Py_BuildValue("(i,N,N)", rc, exception, value);
}

// Calls one result routine with native values read from params; -1 for a
// routine it does not know.
int32_t makeWith(const ConversionTable *T, const char *routine, PyObject *const *params, int32_t count, PyObject **made) {
    *made = nullptr;
    const ResultRoutine *found = findNamed(resultRoutines, routine);
    if (found == nullptr) return -1;
    return found->make(T, count > 0 ? params[0] : Py_None, params, count, made);
}

// Calls an argument routine the way misuse names: a null "handle", a null
// "storage" for every result, or (array routines) a null "array" or "count".
int32_t misuseRead(const ConversionTable *T, const char *routine, const char *misuse, ObjectHandle object) {
    const ArgumentRoutine *found = findNamed(argumentRoutines, routine);
    if (found == nullptr) return -1;
    bool nullHandle = strcmp(misuse, "handle") == 0;
    bool nullValue = strcmp(misuse, "storage") == 0 || strcmp(misuse, "array") == 0;
    bool nullCount = strcmp(misuse, "storage") == 0 || strcmp(misuse, "count") == 0;
    return found->misuse(T, nullHandle ? nullptr : object, nullValue, nullCount);
}

// Calls a result routine the way misuse names: a null "storage", or for the
// block routines a "null block" or a "live block" of the given length.
int32_t misuseMake(const ConversionTable *T, const char *routine, const char *misuse, int32_t length, ObjectHandle *made) {
    const ResultRoutine *found = findNamed(resultRoutines, routine);
    if (found == nullptr) return -1;
    ObjectHandle *storage = strcmp(misuse, "storage") == 0 ? nullptr : made;
    return found->misuse(T, strcmp(misuse, "live block") == 0, length, storage);
}

// Runs one result routine; builds (rc, object or None, whether null, exception).
PyObject *makeProbe(const ConversionTable *T, const char *routine, PyObject *const *params, int32_t count) {
    PyObject *made = nullptr;
    int32_t rc = makeWith(T, routine, params, count, &made);
    PyObject *exception = takeException();
    PyObject *object = made != nullptr ? made : (Py_INCREF(Py_None), Py_None);
    return Py_BuildValue("(i,N,O,N)", rc, object, made == nullptr ? Py_True : Py_False, exception);
}

}  // namespace standin
