// Reading through the table into the holders and handing memory back.
#include "held_values.h"

bool HeldString::read(ObjectHandle object) noexcept {
    release();
    char *text = nullptr;
    if (!table_.toString(object, &text)) {
        return false;
    }
    text_ = text;
    return true;
}

void HeldString::release() noexcept {
    if (text_ != nullptr) {
        table_.freeString(text_);
        text_ = nullptr;
    }
}

bool HeldStringArray::read(ObjectHandle object) noexcept {
    release();
    char **items = nullptr;
    int32_t count = 0;
    if (!table_.toStringArray(object, &items, &count)) {
        return false;
    }
    items_ = items;
    count_ = count;
    return true;
}

void HeldStringArray::release() noexcept {
    if (items_ != nullptr) {
        table_.freeStringArray(items_, count_);
        items_ = nullptr;
        count_ = 0;
    }
}

bool HeldDoubleArray::read(ObjectHandle object) noexcept {
    release();
    double *values = nullptr;
    int32_t count = 0;
    if (!table_.toDoubleArray(object, &values, &count)) {
        return false;
    }
    values_ = values;
    count_ = count;
    return true;
}

void HeldDoubleArray::release() noexcept {
    if (values_ != nullptr) {
        table_.freeDoubleArray(values_);
        values_ = nullptr;
        count_ = 0;
    }
}

bool HeldIntArray::read(ObjectHandle object) noexcept {
    release();
    int32_t *values = nullptr;
    int32_t count = 0;
    if (!table_.toIntArray(object, &values, &count)) {
        return false;
    }
    values_ = values;
    count_ = count;
    return true;
}

void HeldIntArray::release() noexcept {
    if (values_ != nullptr) {
        table_.freeIntArray(values_);
        values_ = nullptr;
        count_ = 0;
    }
}
