// Reading an argument as an array: toStringArray, toDoubleArray, toIntArray
// and their release routines.
#include <stdint.h>

#include <type_traits>

#include "allocator.h"
#include "conversions.h"
#include "numeric_sources.h"
#include "py_ref.h"
#include "routine_entry.h"
#include "scalar_rules.h"

namespace {

template <typename Element>
constexpr bool kIsStringArray = std::is_same_v<Element, char *>;

// A new reference to a sequence of the object's items: the object itself if
// it is a sequence, else its items collected into a list. Null on failure.
OwnedRef asSequence(PyObject *object) {
    if (PySequence_Check(object)) {
        return OwnedRef::borrow(object);
    }
    return OwnedRef::steal(PySequence_List(object));
}

// A length as a 32-bit count and the array's size in bytes; 0 with
// OverflowError when either does not fit.
int measureLength(Py_ssize_t length, size_t elementSize, int32_t *count, size_t *bytes) {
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

// Allocates an array for count elements; an empty one succeeds whatever the
// allocator gives. Nothing is written to it here: a length that a sequence
// only claims costs no memory until its items are really converted.
template <typename Element>
int allocateArray(Py_ssize_t length, int32_t *count, Element **array) {
    size_t bytes;
    if (!measureLength(length, sizeof(Element), count, &bytes)) {
        return 0;
    }
    Element *block = static_cast<Element *>(allocateBlock(bytes));
    if (block == nullptr && *count > 0) {
        PyErr_NoMemory();
        return 0;
    }
    *array = block;
    return 1;
}

// Releases an array that failed part-way: the strings of the first
// converted elements, then the block.
template <typename Element>
void releasePartial(Element *block, int32_t converted) {
    if constexpr (kIsStringArray<Element>) {
        freeStringArray(block, converted);
    } else {
        (void)converted;
        freeBlock(block);
    }
}

// Converts items 0 to count - 1 in order through the sequence protocol;
// stops at the first failure, leaving its exception pending. Returns how
// many were converted: count on success.
template <typename Element, typename Convert>
int32_t convertItems(PyObject *sequence, int32_t count, Element *array, Convert convert) {
    for (int32_t i = 0; i < count; ++i) {
        OwnedRef item = OwnedRef::steal(PySequence_GetItem(sequence, i));
        if (!item || !convert(item.get(), &array[i])) {
            return i;
        }
    }
    return count;
}

// The same over an exact list or tuple, reading borrowed items directly.
// Exact floats and ints are read on the spot; any other item is held while
// the full rule converts it, and since that may run Python code that changes
// the list, every item is read afresh with the current length.
template <typename Element, typename Convert, typename ItemAt>
int32_t convertExactItems(PyObject *sequence, int32_t count, Element *array, Convert convert,
                          ItemAt itemAt) {
    for (int32_t i = 0; i < count; ++i) {
        PyObject *item = itemAt(sequence, i);  // borrowed
        if (item == nullptr) {
            return i;
        }
        if (quickRead(item, &array[i])) {
            continue;
        }
        OwnedRef held = OwnedRef::borrow(item);
        if (!convert(held.get(), &array[i])) {
            return i;
        }
    }
    return count;
}

// Converts every item of sequence in order, by the fastest access its type
// allows; returns how many were converted.
template <typename Element, typename Convert>
int32_t convertSequence(PyObject *sequence, int32_t count, Element *array, Convert convert) {
    if (PyList_CheckExact(sequence)) {
        return convertExactItems(sequence, count, array, convert, listItem);
    }
    if (PyTuple_CheckExact(sequence)) {
        return convertExactItems(sequence, count, array, convert, tupleItem);
    }
    return convertItems(sequence, count, array, convert);
}

enum class Outcome { kNotTaken, kDone, kFailed };

// Numbers of a trusted exact array type, read from its raw bytes in one
// pass; kNotTaken when its format or layout needs the item-by-item rule.
template <typename Element>
Outcome readTrustedNumbers(PyObject *object, Element **array, int32_t *count) {
    if constexpr (kIsStringArray<Element>) {
        (void)object, (void)array, (void)count;
        return Outcome::kNotTaken;
    } else {
        RawNumbers raw;
        NumberFormat format;
        if (!isTrustedNumberArray(object) || !raw.take(object) ||
            !parseNumberFormat(raw.format, raw.itemSize, &format)) {
            return Outcome::kNotTaken;
        }
        Py_ssize_t length = raw.length / raw.itemSize;
        Element *block;
        if (!allocateArray(length, count, &block)) {
            return Outcome::kFailed;
        }
        convertNumbers(raw.data, static_cast<size_t>(length), format, block);
        *array = block;
        return Outcome::kDone;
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
    Outcome trusted = readTrustedNumbers(object, array, count);
    if (trusted != Outcome::kNotTaken) {
        return trusted == Outcome::kDone;
    }
    OwnedRef sequence = asSequence(object);
    if (!sequence) {
        return 0;
    }
    Py_ssize_t length = PySequence_Size(sequence.get());
    int32_t total;
    Element *block;
    if (length < 0 || !allocateArray(length, &total, &block)) {
        return 0;
    }
    int32_t converted = convertSequence(sequence.get(), total, block, convert);
    if (converted != total) {
        sequence.reset();
        releasePartial(block, converted);
        return 0;
    }
    *array = block;
    *count = total;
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
