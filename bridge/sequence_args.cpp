// Reading an argument as an array: toStringArray, toDoubleArray, toIntArray
// and their release routines.
#include <stdint.h>
#include <type_traits>

#include "allocator.h"
#include "conversions.h"
#include "py_ref.h"
#include "routine_entry.h"
#include "scalar_rules.h"

namespace {

// A new reference to a sequence of the object's items: the object itself if
// it is a sequence, else its items collected into a list. Null on failure.
OwnedRef asSequence(PyObject *object) {
    if (PySequence_Check(object)) {
        return OwnedRef::borrow(object);
    }
    return OwnedRef::steal(PySequence_List(object));
}

// The sequence's length as a 32-bit count and the array's size in bytes;
// 0 with OverflowError when either does not fit.
int measure(PyObject *sequence, size_t elementSize, int32_t *count, size_t *bytes) {
    Py_ssize_t length = PySequence_Size(sequence);
    if (length < 0) {
        return 0;
    }
    if (length > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "sequence is too long for a 32-bit element count");
        return 0;
    }
    size_t elements = static_cast<size_t>(length);
    if (elements > SIZE_MAX / elementSize) {
        PyErr_SetString(PyExc_OverflowError, "sequence is too long for a native array");
        return 0;
    }
    *count = static_cast<int32_t>(length);
    *bytes = elements * elementSize;
    return 1;
}

// Allocates the array; an empty one succeeds whatever the allocator gives.
template <typename Element>
int allocateArray(int32_t count, size_t bytes, Element **array) {
    Element *block = static_cast<Element *>(allocateBlock(bytes));
    if (block == nullptr && count > 0) {
        PyErr_NoMemory();
        return 0;
    }
    *array = block;
    return 1;
}

// Converts items 0 to count - 1 in order with convert; stops at the first
// failure, leaving its exception pending.
template <typename Element, typename Convert>
int convertItems(PyObject *sequence, int32_t count, Element *array, Convert convert) {
    for (int32_t i = 0; i < count; ++i) {
        OwnedRef item = OwnedRef::steal(PySequence_GetItem(sequence, i));
        if (!item || !convert(item.get(), &array[i])) {
            return 0;
        }
    }
    return 1;
}

// Releases an array that failed part-way: strings already converted (the
// rest are still null) and then the block.
template <typename Element>
void releasePartial(Element *block, int32_t count) {
    if constexpr (std::is_same_v<Element, char *>) {
        freeStringArray(block, count);
    } else {
        (void)count;
        freeBlock(block);
    }
}

// The shape shared by the three array routines.
template <typename Element, typename Convert>
int readArray(PyObject *object, Element **array, int32_t *count, Convert convert) {
    clearStaleError();
    if (object == Py_None) {
        *array = nullptr;
        *count = 0;
        return 1;
    }
    OwnedRef sequence = asSequence(object);
    if (!sequence) {
        return 0;
    }
    int32_t length;
    size_t bytes;
    Element *block;
    if (!measure(sequence.get(), sizeof(Element), &length, &bytes) ||
        !allocateArray(length, bytes, &block)) {
        return 0;
    }
    if constexpr (std::is_same_v<Element, char *>) {
        for (int32_t i = 0; i < length; ++i) {
            block[i] = nullptr;
        }
    }
    if (!convertItems(sequence.get(), length, block, convert)) {
        sequence.reset();
        releasePartial(block, length);
        return 0;
    }
    *array = block;
    *count = length;
    return 1;
}

}  // namespace

extern "C" {

int32_t PLOTVANE_CDECL toStringArray(ObjectHandle object, char ***array, int32_t *count) noexcept {
    return readArray(object, array, count, readString);
}

void PLOTVANE_CDECL freeStringArray(char **array, int32_t count) noexcept {
    if (array == nullptr) {
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        freeString(array[i]);
    }
    freeBlock(array);
}

int32_t PLOTVANE_CDECL toDoubleArray(ObjectHandle object, double **array, int32_t *count) noexcept {
    return readArray(object, array, count, readDouble);
}

int32_t PLOTVANE_CDECL toIntArray(ObjectHandle object, int32_t **array, int32_t *count) noexcept {
    return readArray(object, array, count, readInt);
}

void PLOTVANE_CDECL freeNumberArray(void *array) noexcept { freeBlock(array); }

}  // extern "C"
