// Reading an argument as an array: toStringArray, toDoubleArray, toIntArray
// and their free routines.
#include <stdint.h>

#include <type_traits>

#include "allocator.h"
#include "call_frame.h"
#include "collected_items.h"
#include "compiler.h"
#include "conversions.h"
#include "numeric_sources.h"
#include "pending_error.h"
#include "py_build.h"
#include "py_ref.h"
#include "quick_read.h"
#include "scalar_args.h"

namespace {

template <typename Element>
constexpr bool kIsStringArray = std::is_same_v<Element, char *>;

}  // namespace

#ifdef PLOTVANE_FAULT_INJECTION
namespace {
bool knownTypeFastPath = true;
}  // namespace

// Test hook: turns the fast path of known trusted types off (0) or on, so
// that a test can compare it with the general path on the same inputs.
extern "C" PLOTVANE_EXPORT void plotvaneUseKnownTypeFastPath(int on) { knownTypeFastPath = on != 0; }
#else
namespace {
constexpr bool knownTypeFastPath = true;
}  // namespace
#endif

namespace {

// A length as a 32-bit count and the array's size in bytes; false with
// OverflowError when either does not fit.
bool measureLength(Py_ssize_t length, size_t elementSize, int32_t *count, size_t *bytes) {
    if (length > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "sequence is too long for a 32-bit element count");
        return false;
    }
    size_t elements = static_cast<size_t>(length);
    if (elements > SIZE_MAX / elementSize) {
        PyErr_SetString(PyExc_OverflowError, "sequence is too long for a native array");
        return false;
    }
    *count = static_cast<int32_t>(length);
    *bytes = elements * elementSize;
    return true;
}

// Allocates an array for count elements; an empty one succeeds whatever the
// allocator gives. Nothing is written to it here: a length that a sequence
// only claims costs no memory until its items are really converted.
template <typename Element>
bool allocateArray(Py_ssize_t length, int32_t *count, Element **array) {
    size_t bytes;
    if (!measureLength(length, sizeof(Element), count, &bytes)) {
        return false;
    }
    Element *block = static_cast<Element *>(allocateBlock(bytes));
    if (block == nullptr && *count > 0) {
        PyErr_NoMemory();
        return false;
    }
    *array = block;
    return true;
}

// Frees an array that failed part-way: the strings of the first
// converted elements, then the block.
template <typename Element>
void freePartial(Element *block, int32_t converted) {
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

// The same over the items of an exact list or tuple whose storage the build
// cannot see, read borrowed one by one from its item source. Exact floats
// and ints are read on the spot; any other item is held while the full rule
// converts it, and since that may run Python code that changes a list,
// every item is read afresh with the current length.
template <typename Element, typename Convert, typename Items>
int32_t convertHeldItems(Items source, int32_t count, Element *array, Convert convert) {
    for (int32_t i = 0; i < count; ++i) {
        PyObject *item = source.item(i);  // borrowed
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

// Reads items from begin while each is an exact float or int, which runs no
// Python code, up to end; returns the index of the first item not read. The
// index is pointer-wide, so that addressing an item needs no widening of it.
template <typename Element>
int32_t readQuickRun(PyObject *const *items, int32_t begin, int32_t end, Element *array) {
    Py_ssize_t i = begin;
    const Py_ssize_t last = end;
    while (i < last && quickRead(items[i], &array[i])) {
        ++i;
    }
    return static_cast<int32_t>(i);
}

// The same as convertHeldItems over items in storage that storageOf() gives,
// read in runs: the storage's address and size are read once per run, and
// again only after an item whose full rule may have run Python code (which
// can shrink, grow or clear a list, or replace its items). An item past the
// storage's current end fails with IndexError, as the sequence protocol
// reports it.
template <typename Element, typename Convert, typename StorageOf>
int32_t convertStoredItems(int32_t count, Element *array, Convert convert, StorageOf storageOf,
                           const char *pastEnd) {
    int32_t i = 0;
    while (i < count) {
        ItemStorage storage = storageOf();
        int32_t end = storage.size < count ? static_cast<int32_t>(storage.size) : count;
        i = readQuickRun(storage.items, i, end, array);
        if (i == count) {
            break;
        }
        if (i >= storage.size) {
            PyErr_SetString(PyExc_IndexError, pastEnd);
            return i;
        }
        OwnedRef held = OwnedRef::borrow(storage.items[i]);
        if (!convert(held.get(), &array[i])) {
            return i;
        }
        ++i;
    }
    return count;
}

// The items of an exact list, read where the list keeps them where the
// build sees its storage, else one by one.
struct ListItems {
    PyObject *list;  // borrowed
    static constexpr const char *kPastEnd = "list index out of range";

    Py_ssize_t size() const noexcept { return listSize(list); }
    ItemStorage storage() const noexcept { return listStorage(list); }
    PyObject *item(Py_ssize_t i) const noexcept { return listItem(list, i); }
};

// The same for an exact tuple.
struct TupleItems {
    PyObject *tuple;  // borrowed
    static constexpr const char *kPastEnd = "tuple index out of range";

    Py_ssize_t size() const noexcept { return tupleSize(tuple); }
    ItemStorage storage() const noexcept { return tupleStorage(tuple); }
    PyObject *item(Py_ssize_t i) const noexcept { return tupleItem(tuple, i); }
};

// Converts every item of an exact list or tuple, in order, by the fastest
// access the build allows; returns how many were converted.
template <typename Element, typename Convert, typename Items>
int32_t convertSourceItems(Items source, int32_t count, Element *array, Convert convert) {
    if constexpr (kSequenceStorageVisible) {
        auto storageOf = [source] { return source.storage(); };
        return convertStoredItems(count, array, convert, storageOf, Items::kPastEnd);
    } else {
        return convertHeldItems(source, count, array, convert);
    }
}

// Allocates an array for length elements and fills it through convertItems,
// which returns how many it converted; delivers it when all were, else
// frees what was built and returns false with the failure's exception.
template <typename Element, typename ConvertItems>
bool deliverArray(Py_ssize_t length, Element **array, int32_t *count, ConvertItems convertItems) {
    int32_t total;
    Element *block;
    if (length < 0 || !allocateArray(length, &total, &block)) {
        return false;
    }
    int32_t converted = convertItems(total, block);
    if (converted != total) {
        freePartial(block, converted);
        return false;
    }
    *array = block;
    *count = total;
    return true;
}

enum class Outcome { kNotTaken, kDone, kFailed };

// The object whose raw bytes hold the argument's numbers: the argument
// itself when its type is trusted, or the numpy array behind a pandas
// Series. Empty for any other argument; false only with an exception
// pending that must propagate.
bool findRawSource(PyObject *object, InterpreterState *state, OwnedRef *source) {
    TrustedArray kind = trustedArrayType(object, state);
    if (kind == TrustedArray::kFailed) {
        return false;
    }
    if (kind != TrustedArray::kNone) {
        *source = OwnedRef::borrow(object);
        return true;
    }
    return seriesValues(object, state, source);
}

// Numbers of a trusted exact array type, read from its raw bytes in one
// pass; kNotTaken when its format or layout needs the item-by-item rule.
template <typename Element>
Outcome readTrustedNumbers(PyObject *object, const RoutineCall &call, Element **array, int32_t *count) {
    if constexpr (kIsStringArray<Element>) {
        (void)object, (void)call, (void)array, (void)count;
        return Outcome::kNotTaken;
    } else {
        OwnedRef source;
        if (!findRawSource(object, call.interpreterState(), &source)) {
            return Outcome::kFailed;
        }
        RawNumbers raw;
        NumberFormat format;
        if (!source || !raw.take(source.get())) {
            return propagatingErrorPending() ? Outcome::kFailed : Outcome::kNotTaken;
        }
        if (!parseNumberFormat(raw.format, raw.itemSize, &format)) {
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

template <typename Element, typename Convert>
bool readCollectedItems(PyObject *object, Element **array, int32_t *count, Convert convert);

// The fast path of readTrustedNumbers for an argument whose exact type was
// already found trusted, where the build has the buffer protocol: the view
// on the stack, its format read where it is, one release. The same checks
// in the same order as RawNumbers::takeBuffer and readTrustedNumbers;
// kNotTaken, with nothing pending, where they would not take the raw bytes
// either, so that the items are then read one by one.
template <typename Element>
Outcome readKnownTrustedNumbers(PyObject *object, Element **array, int32_t *count) {
    BufferView view;
    if (!getNumberBuffer(object, &view)) {
        (void)cannotTake();
        return propagatingErrorPending() ? Outcome::kFailed : Outcome::kNotTaken;
    }
    Outcome outcome = Outcome::kNotTaken;
    NumberFormat format;
    if (usableView(view) && viewNumberFormat(view, &format)) {
        Py_ssize_t length = view.len / view.itemsize;
        Element *block;
        outcome = Outcome::kFailed;
        if (allocateArray(length, count, &block)) {
            convertNumbers(static_cast<const char *>(view.buf), static_cast<size_t>(length), format, block);
            *array = block;
            outcome = Outcome::kDone;
        }
    }
    dropNumberBuffer(&view);
    return outcome;
}

// The shape shared by the three array routines. Where the items come from
// is decided once, by the argument's exact type: an exact list's or tuple's
// own items, the sequence protocol for texts and bytes, a trusted array's
// raw bytes, else the items its iteration gives, collected first.
template <typename Element, typename Convert>
bool readArray(const char *routine, const RoutineCall &call, PyObject *object, Element **array,
               int32_t *count, Convert convert) {
    if (!enterArgumentRoutine(call, routine, object, array != nullptr && count != nullptr)) {
        return false;
    }
    if (PLOTVANE_LIKELY(PyList_CheckExact(object))) {
        ListItems source{object};
        return deliverArray(source.size(), array, count, [&](int32_t total, Element *block) {
            return convertSourceItems(source, total, block, convert);
        });
    }
    if (PyTuple_CheckExact(object)) {
        TupleItems source{object};
        return deliverArray(source.size(), array, count, [&](int32_t total, Element *block) {
            return convertSourceItems(source, total, block, convert);
        });
    }
    if (object == Py_None) {
        *array = nullptr;
        *count = 0;
        return true;
    }
    if (PyUnicode_CheckExact(object) || PyBytes_CheckExact(object)) {
        // Their items by position are the items their iteration gives.
        return deliverArray(PySequence_Size(object), array, count, [&](int32_t total, Element *block) {
            return convertItems(object, total, block, convert);
        });
    }
    if constexpr (!kIsStringArray<Element>) {
        if (knownTypeFastPath && knownTrustedArray(object, call.interpreterState()) && bufferProtocolRuns()) {
            Outcome known = readKnownTrustedNumbers(object, array, count);
            if (known != Outcome::kNotTaken) {
                return known == Outcome::kDone;
            }
            return readCollectedItems(object, array, count, convert);
        }
    }
    Outcome trusted = readTrustedNumbers(object, call, array, count);
    if (trusted != Outcome::kNotTaken) {
        return trusted == Outcome::kDone;
    }
    return readCollectedItems(object, array, count, convert);
}

// The last way of readArray: the items that the object's iteration gives,
// collected first.
template <typename Element, typename Convert>
bool readCollectedItems(PyObject *object, Element **array, int32_t *count, Convert convert) {
    CollectedItems items;
    if (!items.collect(object)) {
        return false;
    }
    auto storageOf = [&items] { return ItemStorage{items.items(), items.size()}; };
    return deliverArray(items.size(), array, count, [&](int32_t total, Element *block) {
        return convertStoredItems(total, block, convert, storageOf, "collected item index out of range");
    });
}

}  // namespace

extern "C" {

int32_t PLOTVANE_CDECL toStringArray(ObjectHandle object, char ***array, int32_t *count) noexcept {
    RoutineCall call;
    return call.outcome(readArray("toStringArray", call, object, array, count, readString));
}

void PLOTVANE_CDECL freeStringArray(char **array, int32_t count) noexcept {
    if (array == nullptr) {
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        freeArrayString(array[i]);
    }
    freeBlock(array);
}

int32_t PLOTVANE_CDECL toDoubleArray(ObjectHandle object, double **array, int32_t *count) noexcept {
    RoutineCall call;
    return call.outcome(readArray("toDoubleArray", call, object, array, count, readDouble));
}

int32_t PLOTVANE_CDECL toIntArray(ObjectHandle object, int32_t **array, int32_t *count) noexcept {
    RoutineCall call;
    return call.outcome(readArray("toIntArray", call, object, array, count, readInt));
}

void PLOTVANE_CDECL freeNumberArray(void *array) noexcept { freeBlock(array); }

}  // extern "C"
