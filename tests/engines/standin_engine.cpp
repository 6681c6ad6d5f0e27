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
//   "readAfterFailure", routine, object  the same after a failed toDouble(None)
//                              whose exception is left pending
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
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "../../bridge/engine_contract.h"
#include "test_export.h"

namespace {

// The table of the call in progress on this thread: a conversion may let
// another thread call in while this call waits.
thread_local const ConversionTable *T;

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

// Runs one reading routine on object; builds (rc, exception, value).
PyObject *readWith(const char *routine, PyObject *object) {
    int32_t rc = 0;
    PyObject *value = nullptr;
    learnSharedEmpty();
    if (strcmp(routine, "toDouble") == 0) {
        double d = 0;
        rc = T->toDouble(object, &d);
        if (rc) value = PyFloat_FromDouble(d);
    } else if (strcmp(routine, "toInt") == 0) {
        int32_t i = 0;
        rc = T->toInt(object, &i);
        if (rc) value = PyLong_FromLong(i);
    } else if (strcmp(routine, "toBool") == 0) {
        int32_t b = -1;
        rc = T->toBool(object, &b);
        value = PyLong_FromLong(b);
    } else if (strcmp(routine, "toString") == 0) {
        char *s = nullptr;
        rc = T->toString(object, &s);
        if (rc) {
            value = describeString(s);
            T->freeString(s);
        }
    } else if (strcmp(routine, "toStringArray") == 0) {
        char **a = nullptr;
        int32_t n = -1;
        rc = T->toStringArray(object, &a, &n);
        if (rc) {
            PyObject *items = PyList_New(n);
            for (int32_t i = 0; i < n; ++i) PyList_SetItem(items, i, describeString(a[i]));
            value = Py_BuildValue("(N,i,O)", items, n, a == nullptr ? Py_True : Py_False);
            T->freeStringArray(a, n);
        }
    } else if (strcmp(routine, "toDoubleArray") == 0) {
        double *a = nullptr;
        int32_t n = -1;
        rc = T->toDoubleArray(object, &a, &n);
        if (rc) {
            PyObject *items = PyList_New(n);
            for (int32_t i = 0; i < n; ++i) PyList_SetItem(items, i, PyFloat_FromDouble(a[i]));
            value = Py_BuildValue("(N,i,O)", items, n, a == nullptr ? Py_True : Py_False);
            T->freeDoubleArray(a);
        }
    } else if (strcmp(routine, "toIntArray") == 0) {
        int32_t *a = nullptr;
        int32_t n = -1;
        rc = T->toIntArray(object, &a, &n);
        if (rc) {
            PyObject *items = PyList_New(n);
            for (int32_t i = 0; i < n; ++i) PyList_SetItem(items, i, PyLong_FromLong(a[i]));
            value = Py_BuildValue("(N,i,O)", items, n, a == nullptr ? Py_True : Py_False);
            T->freeIntArray(a);
        }
    } else {
        PyErr_Clear();
        return PyUnicode_FromString("unknown routine");
    }
    PyObject *exception = takeException();
    if (value == nullptr) {
        value = Py_None;
        Py_INCREF(value);
    }
    return Py_BuildValue("(i,N,N)", rc, exception, value);
}

// Calls one result routine with native values read from params.
int32_t makeWith(const char *routine, PyObject *const *params, int32_t count, PyObject **made) {
    *made = nullptr;
    PyObject *p = count > 0 ? params[0] : Py_None;
    if (strcmp(routine, "fromDouble") == 0) {
        return T->fromDouble(PyFloat_AsDouble(p), made);
    }
    if (strcmp(routine, "fromInt") == 0 || strcmp(routine, "fromBool") == 0) {
        uint32_t bits = static_cast<uint32_t>(PyLong_AsUnsignedLongLongMask(p));
        int32_t v;
        memcpy(&v, &bits, sizeof v);
        return routine[4] == 'I' ? T->fromInt(v, made) : T->fromBool(v, made);
    }
    if (strcmp(routine, "fromString") == 0) {
        return T->fromString(p == Py_None ? nullptr : PyBytes_AsString(p), made);
    }
    if (strcmp(routine, "fromBytes") == 0) {
        Py_ssize_t length = PyBytes_Size(p);
        if (count > 1) length = PyLong_AsSsize_t(params[1]);
        return T->fromBytes(PyBytes_AsString(p), static_cast<int32_t>(length), made);
    }
    if (strcmp(routine, "fromDoubleArray") == 0) {
        Py_ssize_t n = PyList_Size(p);
        double *a = static_cast<double *>(PyMem_Malloc(sizeof(double) * (n > 0 ? n : 1)));
        for (Py_ssize_t i = 0; i < n; ++i) a[i] = PyFloat_AsDouble(PyList_GetItem(p, i));
        int32_t rc = T->fromDoubleArray(a, static_cast<int32_t>(n), made);
        PyMem_Free(a);
        return rc;
    }
    return -1;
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

}  // namespace

TEST_EXPORT int32_t
runMethod(const ConversionTable *table, int32_t count, ObjectHandle *args, ObjectHandle *result,
          char *message) {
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

    if (strcmp(name, "identity") == 0) {
        return T->fromString(STANDIN_IDENTITY, result);
    }
    if (strcmp(name, "none") == 0) return 1;
    if (strcmp(name, "fail") == 0) {
        char *text = nullptr;
        if (count < 2 || !T->toString(args[1], &text)) return failWith(message, "fail needs a text");
        failWith(message, text);
        T->freeString(text);
        return 0;
    }
    if (strcmp(name, "count") == 0) return T->fromInt(count, result);
    if (strcmp(name, "args") == 0) {
        PyObject *tuple = PyTuple_New(count);
        for (int32_t i = 0; i < count; ++i) {
            Py_INCREF(args[i]);
            PyTuple_SetItem(tuple, i, args[i]);
        }
        *result = tuple;
        return 1;
    }
    if (strcmp(name, "table") == 0) {
        char bytes[18 * sizeof(void *)];
        const void *address = table;
        memcpy(bytes, &address, sizeof address);
        memcpy(bytes + sizeof(void *), table, sizeof *table);
        return T->fromBytes(bytes, static_cast<int32_t>(sizeof bytes), result);
    }
    if (strcmp(name, "returnCode") == 0 && count >= 2) {
        int32_t code = 0;
        if (!T->toInt(args[1], &code)) return failWith(message, "returnCode needs a number");
        failWith(message, "returned by returnCode");
        return code;
    }
    if (strcmp(name, "badTextThenResult") == 0) {
        PyObject *made = nullptr;
        T->fromString("a\xff", &made);
        Py_XDECREF(made);
        return T->fromInt(7, result);
    }
    if ((strcmp(name, "badTextThenRead") == 0 || strcmp(name, "readThenBadText") == 0) && count >= 2) {
        bool readFirst = name[0] == 'r';
        double d;
        if (readFirst) T->toDouble(args[1], &d);
        PyObject *made = nullptr;
        T->fromString("a\xff", &made);
        Py_XDECREF(made);
        if (!readFirst) T->toDouble(args[1], &d);
        return 1;
    }
    char routine[32] = "";
    if (count >= 2 && !methodName(args[1], routine, sizeof routine)) {
        return failWith(message, "routine name is not text");
    }
    if (strcmp(name, "read") == 0 && count == 3) {
        *result = readWith(routine, args[2]);
        return 1;
    }
    if (strcmp(name, "readAfterFailure") == 0 && count == 3) {
        double d;
        if (T->toDouble(Py_None, &d) || PyErr_Occurred() == nullptr) {
            return failWith(message, "expected a pending exception");
        }
        *result = readWith(routine, args[2]);
        return 1;
    }
    if (strcmp(name, "make") == 0 && count >= 2) {
        return makeWith(routine, args + 2, count - 2, result) == 1 ? 1 : failWith(message, "make failed");
    }
    if (strcmp(name, "makeDiscard") == 0 && count >= 2) {
        PyObject *made = nullptr;
        int32_t rc = makeWith(routine, args + 2, count - 2, &made);
        Py_XDECREF(made);
        return rc == 1 ? 1 : failWith(message, "make failed");
    }
    if (strcmp(name, "makeProbe") == 0 && count >= 2) {
        PyObject *made = nullptr;
        int32_t rc = makeWith(routine, args + 2, count - 2, &made);
        PyObject *exception = takeException();
        PyObject *object = made != nullptr ? made : (Py_INCREF(Py_None), Py_None);
        *result = Py_BuildValue("(i,N,O,N)", rc, object, made == nullptr ? Py_True : Py_False, exception);
        return 1;
    }
    if (strcmp(name, "failRead") == 0 && count >= 2) {
        double d;
        if (T->toDouble(args[1], &d)) return failWith(message, "expected the reading to fail");
        if (count >= 3) {
            int32_t v = 0;
            if (!T->toInt(args[2], &v)) return failWith(message, "result is not a number");
            return T->fromInt(v, result);
        }
        return 1;
    }
    if (strcmp(name, "numberElseText") == 0 && count >= 2) {
        double d;
        if (T->toDouble(args[1], &d)) return T->fromDouble(d, result);
        char *text = nullptr;
        if (!T->toString(args[1], &text)) return failWith(message, "neither number nor text");
        int32_t rc = T->fromBytes(text, static_cast<int32_t>(strlen(text)), result);
        T->freeString(text);
        return rc;
    }
    if (strcmp(name, "failWithResult") == 0) {
        T->fromInt(7, result);
        return failWith(message, "failed with a result");
    }
    if (strcmp(name, "noTerminator") == 0) {
        memset(message, 'A', kMessageBufferSize);
        return 0;
    }
    if (strcmp(name, "badUtf8Message") == 0) return failWith(message, "bad \xff\xfe message");
    return failWith(message, "unknown method");
}
