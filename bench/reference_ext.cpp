// bench_reference: the limit loops of the benchmark. Each function reads its
// argument into a malloc'd native array with the fastest access that the
// full API offers, does the same small work as the bench engine (consume.h),
// frees the array and returns the result; "nothing" is an empty
// variable-arguments function for the call overhead.
#include "../bridge/py_ref.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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

// A buffer view that is released when it leaves scope.
class BufferView {
public:
    explicit BufferView(PyObject *object) {
        held_ = PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0;
    }
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool held() const { return held_; }
    const Py_buffer &view() const { return view_; }
    // The struct-module type letter of the items, without a byte-order prefix.
    char letter() const {
        const char *format = view_.format != nullptr ? view_.format : "B";
        if (*format == '@' || *format == '=' || *format == '<') ++format;
        return format[0] != '\0' && format[1] == '\0' ? format[0] : '\0';
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// The double value of an item: exact floats and ints read directly.
inline int itemToDouble(PyObject *item, double *value) {
    if (PyFloat_CheckExact(item)) {
        *value = PyFloat_AS_DOUBLE(item);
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
    Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    PyObject **items = PySequence_Fast_ITEMS(sequence.get());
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
    Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    PyObject **items = PySequence_Fast_ITEMS(sequence.get());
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
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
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
    Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    PyObject **items = PySequence_Fast_ITEMS(sequence.get());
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

PyMethodDef methods[] = {
    {"sumDoubles", sumDoubles, METH_O, "Sum of a sequence read as doubles."},
    {"sumInts", sumInts, METH_O, "Sum of a sequence of ints read as int32."},
    {"sumDoublesBuffer", sumDoublesBuffer, METH_O, "Sum of a buffer of doubles."},
    {"sumIntsBuffer", sumIntsBuffer, METH_O, "Sum of a buffer of 32- or 64-bit ints."},
    {"countStrings", countStrings, METH_O, "Total UTF-8 length of a sequence of texts."},
    {"stringLength", stringLength, METH_O, "UTF-8 length of one text."},
    {"nothing", nothing, METH_VARARGS, "Does nothing."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "bench_reference", "Limit loops for the benchmark.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The module's entry function.
PyMODINIT_FUNC PyInit_bench_reference(void) { return PyModule_Create(&moduleDef); }
