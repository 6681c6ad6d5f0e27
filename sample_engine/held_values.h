// Owners of what the table's argument routines deliver. Each reads through
// one routine, holds the result only when that routine reports success, and
// hands it back through the matching release routine when it leaves scope.
#ifndef PLOTVANE_SAMPLE_HELD_VALUES_H
#define PLOTVANE_SAMPLE_HELD_VALUES_H

#include <stdint.h>

#include "../bridge/engine_contract.h"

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

class HeldStringArray {
public:
    explicit HeldStringArray(const ConversionTable &table) noexcept : table_(table) {}
    ~HeldStringArray() { release(); }
    HeldStringArray(const HeldStringArray &) = delete;
    HeldStringArray &operator=(const HeldStringArray &) = delete;

    // Reads object with toStringArray; false when the routine fails.
    bool read(ObjectHandle object) noexcept;
    int32_t size() const noexcept { return items_ != nullptr && count_ > 0 ? count_ : 0; }
    // Item i (0 <= i < size()), or "" for an item the routine left null.
    const char *item(int32_t i) const noexcept { return items_[i] != nullptr ? items_[i] : ""; }

private:
    void release() noexcept;

    const ConversionTable &table_;
    char **items_ = nullptr;
    int32_t count_ = 0;
};

class HeldDoubleArray {
public:
    explicit HeldDoubleArray(const ConversionTable &table) noexcept : table_(table) {}
    ~HeldDoubleArray() { release(); }
    HeldDoubleArray(const HeldDoubleArray &) = delete;
    HeldDoubleArray &operator=(const HeldDoubleArray &) = delete;

    // Reads object with toDoubleArray; false when the routine fails.
    bool read(ObjectHandle object) noexcept;
    int32_t size() const noexcept { return values_ != nullptr && count_ > 0 ? count_ : 0; }
    const double *data() const noexcept { return values_; }

private:
    void release() noexcept;

    const ConversionTable &table_;
    double *values_ = nullptr;
    int32_t count_ = 0;
};

class HeldIntArray {
public:
    explicit HeldIntArray(const ConversionTable &table) noexcept : table_(table) {}
    ~HeldIntArray() { release(); }
    HeldIntArray(const HeldIntArray &) = delete;
    HeldIntArray &operator=(const HeldIntArray &) = delete;

    // Reads object with toIntArray; false when the routine fails.
    bool read(ObjectHandle object) noexcept;
    int32_t size() const noexcept { return values_ != nullptr && count_ > 0 ? count_ : 0; }
    const int32_t *data() const noexcept { return values_; }

private:
    void release() noexcept;

    const ConversionTable &table_;
    int32_t *values_ = nullptr;
    int32_t count_ = 0;
};

#endif
