// bench_floor: the floor of the benchmark's instruction counts. A minimal
// bridge written to the engine contract and nothing else: callMethod hands
// the argument handles to the bound engine entry with a table of the same
// seventeen routines, each doing only what the contract requires (the same
// copies into blocks that the engine owns and frees, from malloc), with the
// interpreter's plainest calls and no checks beyond those that keep a wrong
// argument from crashing. It has none of the module's features (no engine
// lock, no call frame, no nesting, no trusted-type search, no fault hooks),
// so that a row's count over this one's is what those cost.
//
// Compiled twice, as bench_reference is: against the full API as bench_floor
// (the handles are the tuple's own storage, items read with the macros) and
// for the stable ABI of 3.11 as bench_floor_stable (the handles copied
// through PyTuple_GetItem, items read through PyList_GetItem and
// PyFloat_AsDouble). Never installed.
#include "bridge/py_ref.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <plotvane/engine_contract.h>

namespace {

#ifdef Py_LIMITED_API
inline Py_ssize_t listSize(PyObject *list) { return PyList_Size(list); }
inline PyObject *listItem(PyObject *list, Py_ssize_t i) { return PyList_GetItem(list, i); }
inline double exactFloat(PyObject *item) { return PyFloat_AsDouble(item); }
#else
inline Py_ssize_t listSize(PyObject *list) { return PyList_GET_SIZE(list); }
inline PyObject *listItem(PyObject *list, Py_ssize_t i) { return PyList_GET_ITEM(list, i); }
inline double exactFloat(PyObject *item) { return PyFloat_AS_DOUBLE(item); }
#endif

// The contract's element count; false with OverflowError beyond it.
bool fitsCount(Py_ssize_t length) {
    if (length > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too long for a 32-bit element count");
        return false;
    }
    return true;
}

// A malloc'd block for count elements (at least one byte, so that an empty
// array is a block too); false with MemoryError.
template <typename Element>
bool allocate(Py_ssize_t count, Element **block) {
    *block = static_cast<Element *>(malloc(static_cast<size_t>(count) * sizeof(Element) + 1));
    if (*block == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

int32_t PLOTVANE_CDECL toDouble(ObjectHandle object, double *value) {
    *value = PyFloat_AsDouble(object);
    return *value == -1.0 && PyErr_Occurred() != nullptr ? 0 : 1;
}

int32_t PLOTVANE_CDECL toInt(ObjectHandle object, int32_t *value) {
    long number = PyLong_AsLong(object);
    *value = static_cast<int32_t>(number);
    return number == -1 && PyErr_Occurred() != nullptr ? 0 : 1;
}

int32_t PLOTVANE_CDECL toBool(ObjectHandle object, int32_t *value) {
    *value = PyObject_IsTrue(object) != 0 ? 1 : 0;
    return 1;
}

// A text's UTF-8 copied into a block of its own.
char *copyText(PyObject *object) {
    Py_ssize_t length = 0;
    const char *text = PyUnicode_AsUTF8AndSize(object, &length);
    if (text == nullptr) {
        return nullptr;
    }
    char *copy;
    if (!allocate(length, &copy)) {
        return nullptr;
    }
    memcpy(copy, text, static_cast<size_t>(length) + 1);
    return copy;
}

int32_t PLOTVANE_CDECL toString(ObjectHandle object, char **value) {
    *value = copyText(object);
    return *value != nullptr ? 1 : 0;
}

void PLOTVANE_CDECL freeString(char *value) { free(value); }

void PLOTVANE_CDECL freeStringArray(char **array, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        free(array[i]);
    }
    free(array);
}

int32_t PLOTVANE_CDECL toStringArray(ObjectHandle object, char ***array, int32_t *count) {
    if (!PyList_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "toStringArray() takes a list");
        return 0;
    }
    Py_ssize_t length = listSize(object);
    char **block;
    if (!fitsCount(length) || !allocate(length, &block)) {
        return 0;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        block[i] = copyText(listItem(object, i));
        if (block[i] == nullptr) {
            freeStringArray(block, static_cast<int32_t>(i));
            return 0;
        }
    }
    *array = block;
    *count = static_cast<int32_t>(length);
    return 1;
}

// A buffer's bytes copied when its one dimension holds items of the format
// code wanted and size; false with an exception pending otherwise.
template <typename Element>
bool copyBuffer(PyObject *object, char code, Element **array, int32_t *count) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        return false;
    }
    const char *format = view.format;
    if (format[0] == '@' || format[0] == '=' || format[0] == '<') {
        ++format;
    }
    Py_ssize_t length = view.len / static_cast<Py_ssize_t>(sizeof(Element));
    Element *block = nullptr;
    bool copied = false;
    if (view.ndim != 1 || format[0] != code || format[1] != '\0' || view.itemsize != sizeof(Element)) {
        PyErr_SetString(PyExc_TypeError, "an array of another format");
    } else if (fitsCount(length) && allocate(length, &block)) {
        memcpy(block, view.buf, static_cast<size_t>(view.len));
        copied = true;
    }
    PyBuffer_Release(&view);
    if (copied) {
        *array = block;
        *count = static_cast<int32_t>(length);
    }
    return copied;
}

int32_t PLOTVANE_CDECL toDoubleArray(ObjectHandle object, double **array, int32_t *count) {
    if (!PyList_CheckExact(object)) {
        return copyBuffer(object, 'd', array, count) ? 1 : 0;
    }
    Py_ssize_t length = listSize(object);
    double *block;
    if (!fitsCount(length) || !allocate(length, &block)) {
        return 0;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject *item = listItem(object, i);
        if (PyFloat_CheckExact(item)) {
            block[i] = exactFloat(item);
        } else if (!toDouble(item, &block[i])) {
            free(block);
            return 0;
        }
    }
    *array = block;
    *count = static_cast<int32_t>(length);
    return 1;
}

void PLOTVANE_CDECL freeArray(void *array) { free(array); }

int32_t PLOTVANE_CDECL toIntArray(ObjectHandle object, int32_t **array, int32_t *count) {
    if (!PyList_CheckExact(object)) {
        return copyBuffer(object, 'i', array, count) ? 1 : 0;
    }
    Py_ssize_t length = listSize(object);
    int32_t *block;
    if (!fitsCount(length) || !allocate(length, &block)) {
        return 0;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (!toInt(listItem(object, i), &block[i])) {
            free(block);
            return 0;
        }
    }
    *array = block;
    *count = static_cast<int32_t>(length);
    return 1;
}

int32_t PLOTVANE_CDECL fromDouble(double value, ObjectHandle *result) {
    *result = PyFloat_FromDouble(value);
    return 1;
}

int32_t PLOTVANE_CDECL fromInt(int32_t value, ObjectHandle *result) {
    *result = PyLong_FromLong(value);
    return 1;
}

int32_t PLOTVANE_CDECL fromBool(int32_t flag, ObjectHandle *result) {
    *result = PyBool_FromLong(flag);
    return 1;
}

int32_t PLOTVANE_CDECL fromString(const char *value, ObjectHandle *result) {
    *result = PyUnicode_FromString(value);
    return 1;
}

int32_t PLOTVANE_CDECL fromBytes(const char *bytes, int32_t length, ObjectHandle *result) {
    *result = PyBytes_FromStringAndSize(bytes, length);
    return 1;
}

int32_t PLOTVANE_CDECL fromDoubleArray(const double *array, int32_t count, ObjectHandle *result) {
    OwnedRef list = OwnedRef::steal(PyList_New(count));
    for (int32_t i = 0; list && i < count; ++i) {
        PyObject *item = PyFloat_FromDouble(array[i]);
        if (item == nullptr) {
            list.drop();
            break;
        }
        PyList_SetItem(list.get(), i, item);
    }
    *result = list.release();
    return 1;
}

const ConversionTable table = {
    toDouble,   toInt,         toBool,      toString,        freeString, toStringArray,
    freeStringArray, toDoubleArray, freeArray, toIntArray, freeArray,  fromDouble,
    fromInt,    fromBool,      fromString,  fromBytes,       fromDoubleArray,
};

// The engine entry that callMethod calls, bound by bindEngine.
EngineEntry boundEntry = nullptr;

// bindEngine(address): the engine entry's address, as ctypes gives it.
PyObject *bindEngine(PyObject *, PyObject *address) {
    void *entry = PyLong_AsVoidPtr(address);
    if (entry == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a null engine entry");
        return nullptr;
    }
    boundEntry = reinterpret_cast<EngineEntry>(entry);
    Py_RETURN_NONE;
}

// Up to this many arguments are handed on; the benchmark calls with at most 5.
constexpr Py_ssize_t kMostHandles = 16;

// callMethod(*arguments): the handles in call order to the engine entry with
// the table; its message raised on failure (unless a routine's exception is
// pending), its result or None returned.
PyObject *callMethod(PyObject *, PyObject *args) {
    EngineEntry entry = boundEntry;
    if (entry == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no engine bound");
        return nullptr;
    }
#ifdef Py_LIMITED_API
    Py_ssize_t count = PyTuple_Size(args);
    if (count > kMostHandles) {
        PyErr_SetString(PyExc_TypeError, "too many arguments");
        return nullptr;
    }
    ObjectHandle copied[kMostHandles];
    for (Py_ssize_t i = 0; i < count; ++i) {
        copied[i] = PyTuple_GetItem(args, i);
    }
    ObjectHandle *handles = count > 0 ? copied : nullptr;
#else
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    ObjectHandle *handles = count > 0 ? &PyTuple_GET_ITEM(args, 0) : nullptr;
#endif
    MessageBuffer message;
    message[0] = '\0';
    ObjectHandle result = nullptr;
    if (!entry(&table, static_cast<int32_t>(count), handles, &result, message)) {
        if (PyErr_Occurred() == nullptr) {
            message[kMessageBufferSize - 1] = '\0';
            PyErr_SetString(PyExc_RuntimeError, message);
        }
        return nullptr;
    }
    if (result != nullptr) return result;
    Py_RETURN_NONE;
}

// Does nothing, out of line: the instruction counter (instruction_counts.py)
// dumps its counts before each call, so that calls mark its phases.
__attribute__((noinline)) PyObject *phaseMark(PyObject *, PyObject *) { Py_RETURN_NONE; }

PyMethodDef methods[] = {
    {"phaseMark", phaseMark, METH_NOARGS, "Marks a phase for the instruction counter."},
    {"callMethod", callMethod, METH_VARARGS, "Hands the arguments to the engine entry with the table."},
    {"bindEngine", bindEngine, METH_O, "Binds callMethod to the engine entry at this address."},
    {nullptr, nullptr, 0, nullptr},
};

#ifdef Py_LIMITED_API
#define FLOOR_NAME "bench_floor_stable"
#else
#define FLOOR_NAME "bench_floor"
#endif

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, FLOOR_NAME, "The minimal bridge of the benchmark's floor.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The module's entry function.
#ifdef Py_LIMITED_API
PyMODINIT_FUNC PyInit_bench_floor_stable(void) { return PyModule_Create(&moduleDef); }
#else
PyMODINIT_FUNC PyInit_bench_floor(void) { return PyModule_Create(&moduleDef); }
#endif
