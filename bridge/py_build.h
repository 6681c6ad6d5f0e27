// The small differences between the stable-ABI build and the pinned build,
// as inline shims: text from C strings, strict or replacing decoding, the
// interpreter's recursion check, the fast access to exact built-in objects,
// the buffer view's type, and the calls that the stable-ABI build makes
// through the interpreter functions it finds at run time
// (interpreter_functions.h, compiled into that build alone). Code elsewhere
// calls these helpers and never tests Py_LIMITED_API itself; routines that
// differ whole between the builds are free functions with one definition in
// each build's own storage reader (buffer_reader.h), and CMake's source
// lists say which files each build compiles.
#ifndef PLOTVANE_PY_BUILD_H
#define PLOTVANE_PY_BUILD_H

#include "py_ref.h"

#ifdef Py_LIMITED_API
#include "interpreter_functions.h"
#include "stable_buffer_layout.h"
#endif

#include <stddef.h>  // after Python.h, as the interpreter asks

#ifdef Py_LIMITED_API
inline constexpr int kModuleApiVersion = PYTHON_ABI_VERSION;
#else
inline constexpr int kModuleApiVersion = PYTHON_API_VERSION;
#endif

// Finds what the build looks up in the running interpreter before anything
// uses it: the stable-ABI build's interpreter functions; nothing in the
// pinned build, which links what it calls.
inline void findRunTimeFunctions() noexcept {
#ifdef Py_LIMITED_API
    resolveInterpreterFunctions();
#endif
}

// A new text object made from a compiled-in C string (module attributes).
inline PyObject *textFromCString(const char *text) noexcept {
#ifdef Py_LIMITED_API
    OwnedRef bytes = OwnedRef::steal(PyBytes_FromString(text));
    if (!bytes) {
        return nullptr;
    }
    return PyObject_CallMethod(bytes.get(), "decode", "(ss)", "utf_8", "replace");
#else
    return PyUnicode_FromString(text);
#endif
}

// A new text object for an engine's result string: invalid UTF-8 is replaced
// in the stable-ABI build and refused (null, UnicodeDecodeError) in the pinned.
inline PyObject *resultTextFromUtf8(const char *text) noexcept {
#ifdef Py_LIMITED_API
    return textFromCString(text);
#else
    return PyUnicode_FromString(text);
#endif
}

#ifdef Py_LIMITED_API
// The interpreter's recursion check as the running interpreter offers it:
// both functions, or neither before 3.9.
struct RecursionCheck {
    int (*enter)(const char *where) = nullptr;
    void (*leave)() = nullptr;
};

inline RecursionCheck runningRecursionCheck() noexcept {
    RecursionCheck check;
    check.enter = reinterpret_cast<int (*)(const char *)>(
        interpreterFunction(InterpreterFunction::kEnterRecursiveCall));
    check.leave = reinterpret_cast<void (*)()>(interpreterFunction(InterpreterFunction::kLeaveRecursiveCall));
    if (check.enter == nullptr || check.leave == nullptr) {
        return RecursionCheck();
    }
    return check;
}
#endif

// Enters the interpreter's recursion check for a call that may nest: 0, or
// -1 with RecursionError pending. The stable-ABI build uses the check where
// the running interpreter offers it (3.9 and later), found at run time.
inline int enterRecursionCheck(const char *where) noexcept {
#ifdef Py_LIMITED_API
    RecursionCheck check = runningRecursionCheck();
    return check.enter != nullptr ? check.enter(where) : 0;
#else
    return Py_EnterRecursiveCall(where);
#endif
}

// Leaves the check that enterRecursionCheck entered.
inline void leaveRecursionCheck() noexcept {
#ifdef Py_LIMITED_API
    RecursionCheck check = runningRecursionCheck();
    if (check.leave != nullptr) {
        check.leave();
    }
#else
    Py_LeaveRecursiveCall();
#endif
}

// The value of an exact float.
inline double exactFloatValue(PyObject *number) noexcept {
#ifdef Py_LIMITED_API
    return PyFloat_AsDouble(number);
#else
    return PyFloat_AS_DOUBLE(number);
#endif
}

// The value of an exact int of at most one digit, read in place where the
// build knows the int's layout; false for any other int.
inline bool exactSmallInt(PyObject *number, long long *value) noexcept {
#if !defined(Py_LIMITED_API) && PY_VERSION_HEX < 0x030C0000
    Py_ssize_t size = Py_SIZE(number);
    if (size < -1 || size > 1) {
        return false;
    }
    // The digit of zero is not to be read.
    *value = size == 0 ? 0
                       : static_cast<long long>(size) *
                             static_cast<long long>(reinterpret_cast<PyLongObject *>(number)->ob_digit[0]);
    return true;
#elif !defined(Py_LIMITED_API)
    if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(number))) {
        return false;
    }
    *value = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(number));
    return true;
#else
    (void)number, (void)value;
    return false;
#endif
}

// The number of items of a tuple.
inline Py_ssize_t tupleSize(PyObject *tuple) noexcept {
#ifdef Py_LIMITED_API
    return PyTuple_Size(tuple);
#else
    return PyTuple_GET_SIZE(tuple);
#endif
}

// Item i of an exact list, borrowed; null with IndexError past its current
// end, as the sequence protocol reports it.
inline PyObject *listItem(PyObject *list, Py_ssize_t i) noexcept {
#ifdef Py_LIMITED_API
    return PyList_GetItem(list, i);
#else
    if (i < PyList_GET_SIZE(list)) {
        return PyList_GET_ITEM(list, i);
    }
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
#endif
}

// Item i of an exact tuple, borrowed; null with IndexError past its end.
inline PyObject *tupleItem(PyObject *tuple, Py_ssize_t i) noexcept {
#ifdef Py_LIMITED_API
    return PyTuple_GetItem(tuple, i);
#else
    if (i < PyTuple_GET_SIZE(tuple)) {
        return PyTuple_GET_ITEM(tuple, i);
    }
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
#endif
}

// The next item of an iterator, a new reference; null when it ran out, with
// nothing pending, or when it raised.
inline PyObject *nextItem(PyObject *iterator) noexcept {
#ifdef Py_LIMITED_API
    return PyIter_Next(iterator);
#else
    PyObject *item = Py_TYPE(iterator)->tp_iternext(iterator);
    if (item == nullptr && PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyErr_Clear();
    }
    return item;
#endif
}

// The argument tuple's items as a contiguous array of borrowed handles where
// the build can see the tuple's storage; null where they must be copied.
inline PyObject **tupleItemsInPlace(PyObject *tuple) noexcept {
#ifdef Py_LIMITED_API
    (void)tuple;
    return nullptr;
#else
    return &PyTuple_GET_ITEM(tuple, 0);
#endif
}

// A one-dimensional C-ordered view with its format text.
inline constexpr int kNumberBufferFlags = 0x0004 | 0x0038;  // PyBUF_FORMAT | PyBUF_C_CONTIGUOUS

// The view that the buffer protocol fills: the headers' Py_buffer, and in
// the stable-ABI build, whose baseline headers do not declare it, its layout
// as the stable ABI fixes it (stable_buffer_layout.h).
#ifdef Py_LIMITED_API
using BufferView = StableBufferLayout;
#else
using BufferView = Py_buffer;

static_assert(PyBUF_FORMAT == 0x0004 && PyBUF_C_CONTIGUOUS == 0x0038, "the buffer flags of the stable ABI");
#endif

// Whether a type was made by native code: a static type, or a heap type
// made immutable (3.10 on), which a class statement never makes. Its name and
// attributes cannot be changed from Python code.
inline bool madeByNativeCode(PyTypeObject *type) noexcept {
    constexpr unsigned long kImmutableType = 1UL << 8;  // Py_TPFLAGS_IMMUTABLETYPE, unused before 3.10
    unsigned long flags = PyType_GetFlags(type);
    return (flags & Py_TPFLAGS_HEAPTYPE) == 0 || (flags & kImmutableType) != 0;
}

// One slot of a module definition of multi-phase initialisation, as every
// version's ABI lays it out; the 3.2 baseline headers do not declare it.
struct ModuleSlot {
    int slot;
    void *value;
};

inline constexpr int kSlotExec = 2;                  // Py_mod_exec
inline constexpr int kSlotMultipleInterpreters = 3;  // Py_mod_multiple_interpreters, from 3.12
// Py_MOD_PER_INTERPRETER_GIL_SUPPORTED: isolated interpreters, each with its own lock.
inline void *const kPerInterpreterLockSupported = reinterpret_cast<void *>(2);

#ifndef Py_LIMITED_API
static_assert(sizeof(ModuleSlot) == sizeof(PyModuleDef_Slot) && offsetof(ModuleSlot, value) == offsetof(PyModuleDef_Slot, value),
              "the module slot's layout");
#endif

// Gives the definition its slots; the baseline headers declare the field
// but not the slot's type.
inline void setModuleSlots(PyModuleDef *definition, ModuleSlot *slots) noexcept {
    definition->m_slots = reinterpret_cast<PyModuleDef_Slot *>(slots);
}

// PyModuleDef_Init where the running interpreter lets a module declare
// support for isolated interpreters (3.12 on); null where it does not, and
// the module is then made by single-phase initialisation.
using ModuleDefInit = PyObject *(*)(PyModuleDef *);
inline ModuleDefInit multiPhaseInit() noexcept {
#ifdef Py_LIMITED_API
    return reinterpret_cast<ModuleDefInit>(interpreterFunction(InterpreterFunction::kModuleDefInit));
#elif PY_VERSION_HEX >= 0x030C0000
    return PyModuleDef_Init;
#else
    return nullptr;
#endif
}

// Records the module in its interpreter under the definition, for
// PyState_FindModule; -1 with an exception pending on failure.
inline int addStateModule(PyObject *module, PyModuleDef *definition) noexcept {
#ifdef Py_LIMITED_API
    auto add = reinterpret_cast<int (*)(PyObject *, PyModuleDef *)>(
        interpreterFunction(InterpreterFunction::kStateAddModule));
    if (add == nullptr) {
        PyErr_SetString(PyExc_SystemError, "PyState_AddModule is missing");
        return -1;
    }
    return add(module, definition);
#else
    return PyState_AddModule(module, definition);
#endif
}

// Where a run of an exact list's or tuple's items lies: the address of its
// item pointers and their current number. It holds until Python code next
// runs, which may resize or clear a list.
struct ItemStorage {
    PyObject *const *items;
    Py_ssize_t size;
};

// Whether the build sees the storage of exact lists and tuples
// (listStorage, tupleStorage); where it does not, their items are read one
// by one through the interpreter's functions (listItem, tupleItem).
#ifdef Py_LIMITED_API
inline constexpr bool kSequenceStorageVisible = false;
#else
inline constexpr bool kSequenceStorageVisible = true;
#endif

// The number of items of an exact list.
inline Py_ssize_t listSize(PyObject *list) noexcept {
#ifdef Py_LIMITED_API
    return PyList_Size(list);
#else
    return PyList_GET_SIZE(list);
#endif
}

// The storage of an exact list where the build sees it; empty elsewhere.
inline ItemStorage listStorage(PyObject *list) noexcept {
#ifdef Py_LIMITED_API
    (void)list;
    return ItemStorage{nullptr, 0};
#else
    return ItemStorage{reinterpret_cast<PyListObject *>(list)->ob_item, PyList_GET_SIZE(list)};
#endif
}

// The storage of an exact tuple where the build sees it; empty elsewhere.
inline ItemStorage tupleStorage(PyObject *tuple) noexcept {
#ifdef Py_LIMITED_API
    (void)tuple;
    return ItemStorage{nullptr, 0};
#else
    return ItemStorage{&PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_SIZE(tuple)};
#endif
}

#endif
