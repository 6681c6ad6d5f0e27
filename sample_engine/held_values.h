// Owners of what the table's argument routines deliver. Each reads through
// one routine, holds the result only when that routine reports success, and
// hands it back through the matching release routine when it leaves scope.
#ifndef PLOTVANE_SAMPLE_HELD_VALUES_H
#define PLOTVANE_SAMPLE_HELD_VALUES_H

#include <stdint.h>

#include <plotvane/engine_contract.h>

class HeldString {
public:
    explicit HeldString(const ConversionTable &table) noexcept : table_(table) {}
    ~HeldString() { release(); }
    HeldString(const HeldString &) = delete;
    HeldString &operator=(const HeldString &) = delete;

    // Reads object with toString; false when the routine fails.
    bool read(ObjectHandle object) noexcept;
    // The text held, or "" when there is none.
    const char *text() const noexcept { return text_ != nullptr ? text_ : ""; }

private:
    void release() noexcept;

    const ConversionTable &table_;
    char *text_ = nullptr;
};

// An array of Element read with the table's routine for it (toStringArray,
// toDoubleArray or toIntArray) and released through that routine's partner.
template <typename Element>
class HeldArray {
public:
    explicit HeldArray(const ConversionTable &table) noexcept : table_(table) {}
    ~HeldArray() { release(); }
    HeldArray(const HeldArray &) = delete;
    HeldArray &operator=(const HeldArray &) = delete;

    // Reads object with the routine; false when it fails.
    bool read(ObjectHandle object) noexcept;
    int32_t size() const noexcept { return items_ != nullptr && count_ > 0 ? count_ : 0; }
    // The first of size() items.
    const Element *data() const noexcept { return items_; }

private:
    void release() noexcept;

    const ConversionTable &table_;
    Element *items_ = nullptr;
    int32_t count_ = 0;
};

// Defined in held_values.cpp for these three element types alone.
extern template class HeldArray<char *>;
extern template class HeldArray<double>;
extern template class HeldArray<int32_t>;

using HeldStringArray = HeldArray<char *>;
using HeldDoubleArray = HeldArray<double>;
using HeldIntArray = HeldArray<int32_t>;

#endif
