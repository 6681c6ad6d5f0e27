// bench_reference: the limit loops of the benchmark. Each function reads its
// argument into a malloc'd native array with the fastest access that the
// API it is compiled for offers, does the same small work as the bench
// engine (consume.h), frees the array and returns the result; "nothing" is an
// empty variable-arguments function for the call overhead and "dispatch" the
// least a dispatcher does to hand its arguments to the engine entry.
//
// Compiled twice: against the full API as bench_reference, and with
// Py_LIMITED_API as bench_reference_stable, the best the stable ABI allows.
// There items are read through PyList_GetItem and PyTuple_GetItem and floats
// through PyFloat_AsDouble; the text and buffer readers that its baseline
// lacks are found in the running interpreter, as a stable module finds them.
#include "bridge/py_ref.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef Py_LIMITED_API
#include <dlfcn.h>

#include "bridge/stable_buffer_layout.h"
#endif

#include <plotvane/engine_contract.h>
#include "consume.h"

namespace {

// A malloc'd block that is freed when it leaves scope.
template <typename Element>
class Block {
public:
    explicit Block(size_t count) : data_(static_cast<Element *>(malloc(count * sizeof(Element) + 1))) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { free(data_); }
    Element *get() const { return data_; }

private:
    Element *data_;
};

#ifdef Py_LIMITED_API
// The buffer protocol as the stable ABI has it from 3.11 on, found in the
// running interpreter: its record's layout and flags have been the same
// since 3.3, but the baseline's headers do not declare them.
using BufferRecord = StableBufferLayout;
constexpr int kContiguousWithFormat = 0x0038 | 0x0004;  // PyBUF_C_CONTIGUOUS | PyBUF_FORMAT

// An interpreter function by name, cast to its type; null where it has none.
template <typename Function>
Function interpreterFunction(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

// PyObject_GetBuffer; TypeError before 3.11, which does not offer it.
int getBuffer(PyObject *object, BufferRecord *view, int flags) {
    using Get = int (*)(PyObject *, BufferRecord *, int);
    static const Get get = interpreterFunction<Get>("PyObject_GetBuffer");
    if (get == nullptr) {
        PyErr_SetString(PyExc_TypeError, "this interpreter offers no buffer protocol to the stable ABI");
        return -1;
    }
    return get(object, view, flags);
}

// PyBuffer_Release of a view that getBuffer filled.
void releaseBuffer(BufferRecord *view) {
    using Release = void (*)(BufferRecord *);
    static const Release release = interpreterFunction<Release>("PyBuffer_Release");
    release(view);
}
#else
using BufferRecord = Py_buffer;
constexpr int kContiguousWithFormat = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT;

// The buffer protocol's get and release as the full API declares them.
int getBuffer(PyObject *object, BufferRecord *view, int flags) { return PyObject_GetBuffer(object, view, flags); }
void releaseBuffer(BufferRecord *view) { PyBuffer_Release(view); }
#endif

// A buffer view that is released when it leaves scope.
class BufferView {
public:
    explicit BufferView(PyObject *object) { held_ = getBuffer(object, &view_, kContiguousWithFormat) == 0; }
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() {
        if (held_) releaseBuffer(&view_);
    }
    bool held() const { return held_; }
    const BufferRecord &view() const { return view_; }
    // The struct-module type letter of the items, without a byte-order prefix.
    char letter() const {
        const char *format = view_.format != nullptr ? view_.format : "B";
        if (*format == '@' || *format == '=' || *format == '<') ++format;
        return format[0] != '\0' && format[1] == '\0' ? format[0] : '\0';
    }

private:
    BufferRecord view_{};
    bool held_ = false;
};

#ifdef Py_LIMITED_API
inline double exactFloat(PyObject *item) { return PyFloat_AsDouble(item); }
#else
inline double exactFloat(PyObject *item) { return PyFloat_AS_DOUBLE(item); }
#endif

// The items of a list or tuple (after PySequence_Fast), borrowed: in place
// in the full API, one call each in the stable ABI.
class Items {
public:
    explicit Items(PyObject *sequence) : sequence_(sequence) {
#ifdef Py_LIMITED_API
        list_ = PyList_CheckExact(sequence);
        size_ = list_ ? PyList_Size(sequence) : PyTuple_Size(sequence);
#else
        size_ = PySequence_Fast_GET_SIZE(sequence);
        items_ = PySequence_Fast_ITEMS(sequence);
#endif
    }
    Py_ssize_t size() const { return size_; }
    PyObject *operator[](Py_ssize_t i) const {
#ifdef Py_LIMITED_API
        return list_ ? PyList_GetItem(sequence_, i) : PyTuple_GetItem(sequence_, i);
#else
        return items_[i];
#endif
    }

private:
    PyObject *sequence_;
    Py_ssize_t size_;
#ifdef Py_LIMITED_API
    bool list_;
#else
    PyObject **items_;
#endif
};

// The double value of an item: exact floats and ints read directly.
inline int itemToDouble(PyObject *item, double *value) {
    if (PyFloat_CheckExact(item)) {
        *value = exactFloat(item);
        return 1;
    }
    if (PyLong_CheckExact(item)) {
        *value = PyLong_AsDouble(item);
    } else {
        *value = PyFloat_AsDouble(item);
    }
    return !(*value == -1.0 && PyErr_Occurred());
}

// The 32-bit value of an exact int item (wrapped modulo 2^32).
inline int itemToInt(PyObject *item, int32_t *value) {
    if (!PyLong_CheckExact(item)) {
        PyErr_SetString(PyExc_TypeError, "the limit loop reads exact ints only");
        return 0;
    }
    long long number = PyLong_AsLongLong(item);
    if (number == -1 && PyErr_Occurred()) {
        return 0;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(number));
    return 1;
}

// Sums the items of a list, tuple or other iterable read as doubles.
PyObject *sumDoubles(PyObject *, PyObject *object) {
    OwnedRef sequence = OwnedRef::steal(PySequence_Fast(object, "not iterable"));
    if (sequence.get() == nullptr) return nullptr;
    Items items(sequence.get());
    Py_ssize_t count = items.size();
    Block<double> array(static_cast<size_t>(count));
    if (array.get() == nullptr) return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!itemToDouble(items[i], &array.get()[i])) return nullptr;
    }
    return PyFloat_FromDouble(sumDoubleArray(array.get(), count));
}

// Sums the items of a list, tuple or other iterable of ints read as int32.
PyObject *sumInts(PyObject *, PyObject *object) {
    OwnedRef sequence = OwnedRef::steal(PySequence_Fast(object, "not iterable"));
    if (sequence.get() == nullptr) return nullptr;
    Items items(sequence.get());
    Py_ssize_t count = items.size();
    Block<int32_t> array(static_cast<size_t>(count));
    if (array.get() == nullptr) return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!itemToInt(items[i], &array.get()[i])) return nullptr;
    }
    return PyFloat_FromDouble(sumIntArray(array.get(), count));
}

// Sums a contiguous buffer of doubles copied with memcpy.
PyObject *sumDoublesBuffer(PyObject *, PyObject *object) {
    BufferView buffer(object);
    if (!buffer.held()) return nullptr;
    if (buffer.letter() != 'd') {
        PyErr_SetString(PyExc_TypeError, "a buffer of doubles is needed");
        return nullptr;
    }
    size_t count = static_cast<size_t>(buffer.view().len) / sizeof(double);
    Block<double> array(count);
    if (array.get() == nullptr) return PyErr_NoMemory();
    memcpy(array.get(), buffer.view().buf, count * sizeof(double));
    return PyFloat_FromDouble(sumDoubleArray(array.get(), static_cast<int64_t>(count)));
}

// Sums a contiguous buffer of 32-bit integers (memcpy) or 64-bit ones
// (narrowed in a loop).
PyObject *sumIntsBuffer(PyObject *, PyObject *object) {
    BufferView buffer(object);
    if (!buffer.held()) return nullptr;
    char letter = buffer.letter();
    Py_ssize_t itemSize = buffer.view().itemsize;
    bool wide = itemSize == 8 && (letter == 'l' || letter == 'q');
    if (!wide && !(itemSize == 4 && (letter == 'i' || letter == 'l'))) {
        PyErr_SetString(PyExc_TypeError, "a buffer of 32- or 64-bit integers is needed");
        return nullptr;
    }
    size_t count = static_cast<size_t>(buffer.view().len / itemSize);
    Block<int32_t> array(count);
    if (array.get() == nullptr) return PyErr_NoMemory();
    if (wide) {
        const int64_t *source = static_cast<const int64_t *>(buffer.view().buf);
        for (size_t i = 0; i < count; ++i) {
            array.get()[i] = static_cast<int32_t>(static_cast<uint32_t>(source[i]));
        }
    } else {
        memcpy(array.get(), buffer.view().buf, count * sizeof(int32_t));
    }
    return PyFloat_FromDouble(sumIntArray(array.get(), static_cast<int64_t>(count)));
}

// A malloc'd copy of a text's UTF-8 form (cached by the interpreter); null
// with an exception on failure.
char *copyUtf8(PyObject *text) {
    Py_ssize_t size = 0;
#ifdef Py_LIMITED_API
    // From 3.10 the cached UTF-8 form; before, an encoded copy.
    using AsUtf8 = const char *(*)(PyObject *, Py_ssize_t *);
    static const AsUtf8 asUtf8 = interpreterFunction<AsUtf8>("PyUnicode_AsUTF8AndSize");
    OwnedRef encoded;
    const char *utf8 = nullptr;
    if (asUtf8 != nullptr) {
        utf8 = asUtf8(text, &size);
    } else {
        encoded = OwnedRef::steal(PyUnicode_AsUTF8String(text));
        char *bytes = nullptr;
        if (encoded.get() != nullptr && PyBytes_AsStringAndSize(encoded.get(), &bytes, &size) == 0) {
            utf8 = bytes;
        }
    }
#else
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
#endif
    if (utf8 == nullptr) return nullptr;
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    memcpy(copy, utf8, static_cast<size_t>(size) + 1);
    return copy;
}

// Frees the first count strings of an array.
void freeStrings(char **array, Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) free(array[i]);
}

// Copies every text of a sequence and totals the copies' lengths.
PyObject *countStrings(PyObject *, PyObject *object) {
    OwnedRef sequence = OwnedRef::steal(PySequence_Fast(object, "not iterable"));
    if (sequence.get() == nullptr) return nullptr;
    Items items(sequence.get());
    Py_ssize_t count = items.size();
    Block<char *> array(static_cast<size_t>(count));
    if (array.get() == nullptr) return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < count; ++i) {
        array.get()[i] = copyUtf8(items[i]);
        if (array.get()[i] == nullptr) {
            freeStrings(array.get(), i);
            return nullptr;
        }
    }
    int64_t total = totalStringLength(array.get(), count);
    freeStrings(array.get(), count);
    return PyFloat_FromDouble(static_cast<double>(total));
}

// Copies one text and measures the copy.
PyObject *stringLength(PyObject *, PyObject *object) {
    char *copy = copyUtf8(object);
    if (copy == nullptr) return nullptr;
    size_t length = strlen(copy);
    free(copy);
    return PyFloat_FromDouble(static_cast<double>(length));
}

// Does nothing: the least a variable-arguments function costs.
PyObject *nothing(PyObject *, PyObject *) { Py_RETURN_NONE; }

// The engine entry that dispatch calls, bound by bindEngine.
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

// The least a dispatcher does: hands the argument handles in call order to
// the engine entry (the tuple's own storage in the full API, a copy through
// PyTuple_GetItem in the stable ABI), raises its message on failure and
// returns its result or None.
PyObject *dispatch(PyObject *, PyObject *args) {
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
    if (!entry(nullptr, static_cast<int32_t>(count), handles, &result, message)) {
        message[kMessageBufferSize - 1] = '\0';
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    if (result != nullptr) return result;
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"sumDoubles", sumDoubles, METH_O, "Sum of a sequence read as doubles."},
    {"sumInts", sumInts, METH_O, "Sum of a sequence of ints read as int32."},
    {"sumDoublesBuffer", sumDoublesBuffer, METH_O, "Sum of a buffer of doubles."},
    {"sumIntsBuffer", sumIntsBuffer, METH_O, "Sum of a buffer of 32- or 64-bit ints."},
    {"countStrings", countStrings, METH_O, "Total UTF-8 length of a sequence of texts."},
    {"stringLength", stringLength, METH_O, "UTF-8 length of one text."},
    {"nothing", nothing, METH_VARARGS, "Does nothing."},
    {"bindEngine", bindEngine, METH_O, "Binds dispatch to the engine entry at this address."},
    {"dispatch", dispatch, METH_VARARGS, "Hands the arguments to the engine entry."},
    {nullptr, nullptr, 0, nullptr},
};

#ifdef Py_LIMITED_API
#define REFERENCE_NAME "bench_reference_stable"
#else
#define REFERENCE_NAME "bench_reference"
#endif

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, REFERENCE_NAME, "Limit loops for the benchmark.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The module's entry function.
#ifdef Py_LIMITED_API
PyMODINIT_FUNC PyInit_bench_reference_stable(void) { return PyModule_Create(&moduleDef); }
#else
PyMODINIT_FUNC PyInit_bench_reference(void) { return PyModule_Create(&moduleDef); }
#endif
