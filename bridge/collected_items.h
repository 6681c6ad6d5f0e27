// The items that iterating an object gives, taken in full before any of them
// is converted, as list(object) holds them.
#ifndef PLOTVANE_COLLECTED_ITEMS_H
#define PLOTVANE_COLLECTED_ITEMS_H

#include <stddef.h>

#include "py_ref.h"

// Owns a reference to each item, in a block of the module's allocator; the
// items are dropped and the block freed with it.
class CollectedItems {
public:
    CollectedItems() noexcept = default;
    CollectedItems(const CollectedItems &) = delete;
    CollectedItems &operator=(const CollectedItems &) = delete;
    ~CollectedItems();

    // Iterates the object to its end (an object with only __getitem__ is
    // read by index until IndexError, by the interpreter's own fallback).
    // What the object claims as its length is never consulted. False with
    // the exception pending when there is no iterator, the iterator raises
    // or the items cannot be held.
    bool collect(PyObject *object) noexcept;

    Py_ssize_t size() const noexcept { return static_cast<Py_ssize_t>(count_); }
    // All size() items in order, borrowed; fixed for the collection's life,
    // since no other code can reach its storage.
    PyObject *const *items() const noexcept { return items_; }

private:
    bool grow() noexcept;

    PyObject **items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

#endif
