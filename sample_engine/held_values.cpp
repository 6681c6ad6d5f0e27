// Reading through the table into the holders and handing memory back.
#include "held_values.h"

bool HeldString::read(ObjectHandle object) noexcept {
    // A holder can be read again. Releasing first means that a failed read leaves it empty, with
    // text() giving "", rather than holding the previous value.
    release();
    // The routine fills a local, and text_ changes only on success, so whatever a failed call
    // leaves in the pointer is never freed here.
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

namespace {

// The table's array routine and release routine for each element type.
int32_t readArray(const ConversionTable &table, ObjectHandle object, char ***items, int32_t *count) {
    // The element pointer's type selects the overload, which lets one template body serve all
    // three arrays.
    return table.toStringArray(object, items, count);
}

int32_t readArray(const ConversionTable &table, ObjectHandle object, double **items, int32_t *count) {
    return table.toDoubleArray(object, items, count);
}

int32_t readArray(const ConversionTable &table, ObjectHandle object, int32_t **items, int32_t *count) {
    return table.toIntArray(object, items, count);
}

void releaseArray(const ConversionTable &table, char **items, int32_t count) {
    table.freeStringArray(items, count);
}

// The unnamed count keeps the call in release() the same for every type; only the text array's
// routine needs it.
void releaseArray(const ConversionTable &table, double *items, int32_t) {
    table.freeDoubleArray(items);
}

void releaseArray(const ConversionTable &table, int32_t *items, int32_t) {
    table.freeIntArray(items);
}

}  // namespace

template <typename Element>
bool HeldArray<Element>::read(ObjectHandle object) noexcept {
    release();
    Element *items = nullptr;
    int32_t count = 0;
    if (!readArray(table_, object, &items, &count)) {
        return false;
    }
    items_ = items;
    count_ = count;
    return true;
}

template <typename Element>
void HeldArray<Element>::release() noexcept {
    if (items_ != nullptr) {
        // The count is passed on before it is cleared. Nulling the pointer then makes a second
        // release, such as the destructor's, do nothing.
        releaseArray(table_, items_, count_);
        items_ = nullptr;
        count_ = 0;
    }
}

// The template's bodies exist only in this file, so another element type needs its own readArray
// and releaseArray, a line here and an extern line in the header.
template class HeldArray<char *>;
template class HeldArray<double>;
template class HeldArray<int32_t>;
