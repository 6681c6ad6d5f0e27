// Collecting the items of an iteration.
#include "collected_items.h"

#include <stdint.h>

#include "allocator.h"
#include "py_build.h"

namespace {

constexpr size_t kFirstCapacity = 16;
// Room for more items than a 32-bit count holds: a collection that large is
// refused by the array routines after it, never by a wrapped size here.
constexpr size_t kMostItems = SIZE_MAX / sizeof(PyObject *) / 2;

}  // namespace

CollectedItems::~CollectedItems() {
    for (size_t i = count_; i > 0; --i) {
        Py_DECREF(items_[i - 1]);
    }
    freeBlock(items_);
}

bool CollectedItems::grow() noexcept {
    if (capacity_ >= kMostItems) {
        PyErr_NoMemory();
        return false;
    }
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    void *items = reallocateBlock(items_, capacity * sizeof(PyObject *));
    if (items == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    items_ = static_cast<PyObject **>(items);
    capacity_ = capacity;
    return true;
}

bool CollectedItems::collect(PyObject *object) noexcept {
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(object));
    if (!iterator) {
        return false;
    }
    while (PyObject *item = nextItem(iterator.get())) {  // a new reference, kept here
        if (count_ == capacity_ && !grow()) {
            Py_DECREF(item);
            return false;
        }
        items_[count_++] = item;
    }
    return PyErr_Occurred() == nullptr;  // or the iterator raised rather than ran out
}
