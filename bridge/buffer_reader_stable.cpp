// The stable-ABI build's storage reader. Where the running interpreter has
// the buffer protocol in its stable ABI (3.11 and later) every array's
// bytes are read through it, found at run time; below 3.11 an exact numpy
// array is read through its array interface capsule, an exact array.array
// through buffer_info(), and any other object is asked for a copy of its
// bytes (tobytes()), the format then read from its attributes. An ASCII
// text's UTF-8 is read in place through the C function of str.isascii and
// PyUnicode_AsUTF8AndSize, both found at run time (3.10 and later).
#include <string.h>

#include <utility>

#include "buffer_reader.h"
#include "interpreter_state.h"
#include "numeric_sources.h"

namespace {

// The buffer protocol's two calls where the running interpreter has them in
// its stable ABI (3.11 and later): both, or neither.
struct BufferProtocol {
    int (*get)(PyObject *object, BufferView *view, int flags) = nullptr;
    void (*release)(BufferView *view) = nullptr;
};

BufferProtocol runningBufferProtocol() noexcept {
    BufferProtocol protocol;
    protocol.get = reinterpret_cast<int (*)(PyObject *, BufferView *, int)>(
        interpreterFunction(InterpreterFunction::kGetBuffer));
    protocol.release =
        reinterpret_cast<void (*)(BufferView *)>(interpreterFunction(InterpreterFunction::kReleaseBuffer));
    if (protocol.get == nullptr || protocol.release == nullptr) {
        return BufferProtocol();
    }
    return protocol;
}

}  // namespace

// Only called where the running interpreter has the buffer protocol.
bool getNumberBuffer(PyObject *object, BufferView *view) noexcept {
    return runningBufferProtocol().get(object, view, kNumberBufferFlags) == 0;
}

void dropNumberBuffer(BufferView *view) noexcept { runningBufferProtocol().release(view); }

bool bufferProtocolRuns() noexcept { return runningBufferProtocol().get != nullptr; }

namespace {

// The object's attribute as a Py_ssize_t; false (nothing pending) if absent.
bool sizeAttribute(PyObject *object, const char *name, Py_ssize_t *value) {
    OwnedRef attribute = OwnedRef::steal(PyObject_GetAttrString(object, name));
    if (!attribute || !PyLong_Check(attribute.get())) {
        return cannotTake();
    }
    *value = PyLong_AsSsize_t(attribute.get());
    if (*value == -1 && PyErr_Occurred() != nullptr) {
        return cannotTake();
    }
    return true;
}

// A text object (borrowed; null allowed) copied into format, after prefix.
bool textValue(PyObject *value, const char *prefix, char (&format)[8]) {
    OwnedRef bytes = value != nullptr && PyUnicode_Check(value)
                         ? OwnedRef::steal(PyUnicode_AsUTF8String(value))
                         : OwnedRef();
    if (!bytes) {
        return cannotTake();
    }
    char text[16];
    const char *utf8 = PyBytes_AsString(bytes.get());
    if (strlen(prefix) + strlen(utf8) >= sizeof text) {
        return false;
    }
    strcpy(text, prefix);
    strcat(text, utf8);
    return copyFormat(text, format);
}

// The object's text attribute copied into format, after prefix.
bool textAttribute(PyObject *object, const char *name, const char *prefix, char (&format)[8]) {
    OwnedRef attribute = OwnedRef::steal(PyObject_GetAttrString(object, name));
    return textValue(attribute.get(), prefix, format);
}

// Format text and item size of an array.array, a memoryview or a numpy array.
bool readFormatAndItemSize(PyObject *object, char (&format)[8], Py_ssize_t *itemSize) {
    if (!sizeAttribute(object, "itemsize", itemSize)) {
        return false;
    }
    OwnedRef typecode = OwnedRef::steal(PyObject_GetAttrString(object, "typecode"));
    if (typecode) {
        return textValue(typecode.get(), "", format);  // array.array: 1-D, native
    }
    if (!clearOrdinaryError()) {
        return false;
    }
    Py_ssize_t dimensions = 0;
    if (!sizeAttribute(object, "ndim", &dimensions) || dimensions != 1) {
        return false;
    }
    if (Py_TYPE(object) == &PyMemoryView_Type) {
        return textAttribute(object, "format", "", format);
    }
    OwnedRef dtype = OwnedRef::steal(PyObject_GetAttrString(object, "dtype"));
    char order[8];
    if (!dtype || !textAttribute(dtype.get(), "byteorder", "", order)) {
        return cannotTake();
    }
    const char *prefix = order[0] == '<' ? "<" : order[0] == '>' ? ">" : "";
    return textAttribute(dtype.get(), "char", prefix, format);
}

// numpy's array interface, version 2, as its __array_struct__ capsule
// (unnamed) points to it.
struct ArrayInterface {
    int two;
    int nd;
    char typekind;
    int itemsize;
    int flags;
    Py_intptr_t *shape;
    Py_intptr_t *strides;
    void *data;
    PyObject *descr;
};

// The interface's flags, as numpy numbers them, that a block of native
// items in order needs.
constexpr int kArrayCContiguous = 0x0001;
constexpr int kArrayAligned = 0x0100;
constexpr int kArrayNotSwapped = 0x0200;
constexpr int kArrayInterfaceNeeds = kArrayCContiguous | kArrayAligned | kArrayNotSwapped;

// The buffer format code of a numpy type kind and item size; 0 for one that
// has none here.
char interfaceFormatCode(char kind, int size) {
    switch (kind) {
    case 'f':
        return size == 4 ? 'f' : size == 8 ? 'd' : 0;
    case 'i':
        return size == 1 ? 'b' : size == 2 ? 'h' : size == 4 ? 'i' : size == 8 ? 'q' : 0;
    case 'u':
        return size == 1 ? 'B' : size == 2 ? 'H' : size == 4 ? 'I' : size == 8 ? 'Q' : 0;
    case 'b':
        return size == 1 ? '?' : 0;
    default:
        return 0;
    }
}

// An exact numpy array's items where the array keeps them, described by the
// interface capsule, held in holder; false for a capsule of another kind or
// version and for items that are not one native block in order.
bool takeArrayStruct(PyObject *object, RawNumbers *numbers, OwnedRef *holder) {
    OwnedRef capsule = OwnedRef::steal(PyObject_GetAttrString(object, "__array_struct__"));
    if (!capsule) {
        return cannotTake();
    }
    if (!PyCapsule_IsValid(capsule.get(), nullptr)) {
        return false;
    }
    const auto *interface = static_cast<const ArrayInterface *>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (interface == nullptr) {
        return cannotTake();
    }
    if (interface->two != 2 || interface->nd != 1 || interface->shape == nullptr ||
        (interface->flags & kArrayInterfaceNeeds) != kArrayInterfaceNeeds || interface->itemsize <= 0) {
        return false;
    }
    Py_intptr_t items = interface->shape[0];
    Py_ssize_t size = interface->itemsize;
    char code = interfaceFormatCode(interface->typekind, interface->itemsize);
    if (code == 0 || items < 0 || items > PY_SSIZE_T_MAX / size ||
        (items > 1 && (interface->strides == nullptr || interface->strides[0] != size)) ||
        (items > 0 && interface->data == nullptr)) {
        return false;
    }
    numbers->format[0] = code;
    numbers->format[1] = '\0';
    numbers->data = static_cast<const char *>(interface->data);
    numbers->length = static_cast<Py_ssize_t>(items) * size;
    numbers->itemSize = size;
    *holder = std::move(capsule);
    return true;
}

// An exact array.array's items where the array keeps them: the address and
// count that buffer_info() gives, read last, so that nothing between them
// and the copy can run Python code.
bool takeArrayBufferInfo(PyObject *object, RawNumbers *numbers, OwnedRef *holder) {
    Py_ssize_t size = 0;
    if (!sizeAttribute(object, "itemsize", &size)) {
        return false;
    }
    OwnedRef typecode = OwnedRef::steal(PyObject_GetAttrString(object, "typecode"));
    if (!textValue(typecode.get(), "", numbers->format)) {
        return false;
    }
    OwnedRef info = OwnedRef::steal(PyObject_CallMethod(object, "buffer_info", nullptr));
    if (!info || !PyTuple_Check(info.get()) || PyTuple_Size(info.get()) != 2) {
        return cannotTake();
    }
    void *address = PyLong_AsVoidPtr(PyTuple_GetItem(info.get(), 0));
    if (address == nullptr && PyErr_Occurred() != nullptr) {
        return cannotTake();
    }
    Py_ssize_t items = PyLong_AsSsize_t(PyTuple_GetItem(info.get(), 1));
    if (items == -1 && PyErr_Occurred() != nullptr) {
        return cannotTake();
    }
    if (size <= 0 || items < 0 || items > PY_SSIZE_T_MAX / size || (items > 0 && address == nullptr)) {
        return false;
    }
    numbers->data = static_cast<const char *>(address);
    numbers->length = items * size;
    numbers->itemSize = size;
    *holder = OwnedRef::borrow(object);
    return true;
}

// A copy of the object's bytes (tobytes()), held in holder, with the format
// read from its attributes.
bool takeBytesCopy(PyObject *object, RawNumbers *numbers, OwnedRef *holder) {
    Py_ssize_t size = 0;
    if (!readFormatAndItemSize(object, numbers->format, &size) || size <= 0) {
        return false;
    }
    OwnedRef bytes = OwnedRef::steal(PyObject_CallMethod(object, "tobytes", nullptr));
    if (!bytes || !PyBytes_Check(bytes.get())) {
        return cannotTake();
    }
    Py_ssize_t total = PyBytes_Size(bytes.get());
    if (total < 0 || total % size != 0) {
        return cannotTake();
    }
    numbers->data = PyBytes_AsString(bytes.get());
    numbers->length = total;
    numbers->itemSize = size;
    *holder = std::move(bytes);
    return true;
}

}  // namespace

bool takeArrayBytes(PyObject *object, RawNumbers *numbers, OwnedRef *holder) noexcept {
    if (runningBufferProtocol().get != nullptr) {
        return numbers->takeBuffer(object);
    }
    TrustedArray kind = trustedArrayType(object, currentInterpreterState());
    if (kind == TrustedArray::kFailed) {
        return false;
    }
    bool taken = kind == TrustedArray::kNumpy         ? takeArrayStruct(object, numbers, holder)
                 : kind == TrustedArray::kArrayModule ? takeArrayBufferInfo(object, numbers, holder)
                                                      : false;
    if (taken || propagatingErrorPending()) {
        return taken;
    }
    numbers->drop();
    return takeBytesCopy(object, numbers, holder);
}

int readAsciiTextInPlace(PyObject *text, const char **data, Py_ssize_t *length) noexcept {
    auto isAscii = reinterpret_cast<PyCFunction>(interpreterFunction(InterpreterFunction::kTextIsAscii));
    auto inPlace = reinterpret_cast<const char *(*)(PyObject *, Py_ssize_t *)>(
        interpreterFunction(InterpreterFunction::kTextAsUtf8AndSize));
    if (isAscii == nullptr || inPlace == nullptr) {
        return 0;
    }
    OwnedRef ascii = OwnedRef::steal(isAscii(text, nullptr));  // METH_NOARGS: no argument
    if (!ascii) {
        return -1;
    }
    if (ascii.get() != Py_True) {
        return 0;
    }
    *data = inPlace(text, length);
    return *data != nullptr ? 1 : -1;
}
