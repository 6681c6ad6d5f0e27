// Trusted numeric arrays: which types qualify, their formats, and the
// element conversions.
#include "numeric_sources.h"

#include <string.h>

#include "int_rounding.h"

namespace {

// A type that an already imported module offers, found once. The module's
// interned name is made once too, so that looking for a module that is not
// imported yet (no object of the type can exist) makes no object per call.
struct ImportedType {
    const char *module;
    const char *attribute;
    PyObject *name = nullptr;  // kept for the life of the process, like the type
    PyObject *type = nullptr;
};

// The type, or null while its module has not been imported.
PyTypeObject *importedType(ImportedType *wanted) {
    if (wanted->type != nullptr) {
        return reinterpret_cast<PyTypeObject *>(wanted->type);
    }
    if (wanted->name == nullptr) {
        wanted->name = PyUnicode_InternFromString(wanted->module);
        if (wanted->name == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
    }
    PyObject *found = PyDict_GetItem(PyImport_GetModuleDict(), wanted->name);  // borrowed
    if (found == nullptr) {
        return nullptr;
    }
    OwnedRef type = OwnedRef::steal(PyObject_GetAttrString(found, wanted->attribute));
    if (!type || !PyType_Check(type.get())) {
        PyErr_Clear();
        return nullptr;
    }
    wanted->type = type.release();
    return reinterpret_cast<PyTypeObject *>(wanted->type);
}

ImportedType numpyArrayType{"numpy", "ndarray"};
ImportedType arrayArrayType{"array", "array"};

template <typename T>
T load(const char *at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

// Converts count elements stored as Source, widened to Wide first.
template <typename Source, typename Wide, typename Element, typename Convert>
void convertAs(const char *data, size_t count, Element *out, Convert convert) {
    for (size_t i = 0; i < count; ++i, data += sizeof(Source)) {
        out[i] = convert(static_cast<Wide>(load<Source>(data)));
    }
}

// Chooses the element type once, then converts in a tight loop.
template <typename Element, typename Convert>
void convertEach(const char *data, size_t count, NumberFormat format, Element *out, Convert convert) {
    using S = long long;
    using U = unsigned long long;
    switch (format.kind) {
    case NumberKind::kFloat:
        if (format.size == 4) return convertAs<float, double>(data, count, out, convert);
        return convertAs<double, double>(data, count, out, convert);
    case NumberKind::kSigned:
        if (format.size == 1) return convertAs<int8_t, S>(data, count, out, convert);
        if (format.size == 2) return convertAs<int16_t, S>(data, count, out, convert);
        if (format.size == 4) return convertAs<int32_t, S>(data, count, out, convert);
        return convertAs<int64_t, S>(data, count, out, convert);
    case NumberKind::kUnsigned:
        if (format.size == 1) return convertAs<uint8_t, U>(data, count, out, convert);
        if (format.size == 2) return convertAs<uint16_t, U>(data, count, out, convert);
        if (format.size == 4) return convertAs<uint32_t, U>(data, count, out, convert);
        return convertAs<uint64_t, U>(data, count, out, convert);
    case NumberKind::kBool:
        for (size_t i = 0; i < count; ++i) {
            out[i] = convert(static_cast<S>(data[i] != 0));
        }
        return;
    }
}

struct ToDouble {
    double operator()(double value) const { return value; }
    double operator()(long long value) const { return static_cast<double>(value); }
    double operator()(unsigned long long value) const { return static_cast<double>(value); }
};

struct ToInt32 {
    int32_t operator()(double value) const { return roundToInt32(value); }
    int32_t operator()(long long value) const { return signedToInt32(value); }
    int32_t operator()(unsigned long long value) const { return unsignedToInt32(value); }
};

}  // namespace

bool parseNumberFormat(const char *text, Py_ssize_t itemSize, NumberFormat *format) noexcept {
    constexpr bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (text[0] == '@' || text[0] == '=' || (text[0] == '<' && littleEndian) ||
        ((text[0] == '>' || text[0] == '!') && !littleEndian)) {
        ++text;
    }
    if (text[0] == '\0' || text[1] != '\0') {
        return false;
    }
    NumberKind kind;
    if (strchr("fd", text[0]) != nullptr) {
        kind = NumberKind::kFloat;
    } else if (strchr("bhilq", text[0]) != nullptr) {
        kind = NumberKind::kSigned;
    } else if (strchr("BHILQ", text[0]) != nullptr) {
        kind = NumberKind::kUnsigned;
    } else if (text[0] == '?') {
        kind = NumberKind::kBool;
    } else {
        return false;
    }
    bool sizeFits = kind == NumberKind::kFloat ? (itemSize == 4 || itemSize == 8)
                    : kind == NumberKind::kBool ? itemSize == 1
                    : (itemSize == 1 || itemSize == 2 || itemSize == 4 || itemSize == 8);
    if (!sizeFits) {
        return false;
    }
    *format = NumberFormat{kind, static_cast<size_t>(itemSize)};
    return true;
}

bool isTrustedNumberArray(PyObject *object) noexcept {
    PyTypeObject *type = Py_TYPE(object);
    return type == &PyMemoryView_Type || type == importedType(&numpyArrayType) ||
           type == importedType(&arrayArrayType);
}

void convertNumbers(const char *data, size_t count, NumberFormat format, double *out) noexcept {
    if (format.kind == NumberKind::kFloat && format.size == sizeof(double)) {
        memcpy(out, data, count * sizeof(double));
        return;
    }
    convertEach(data, count, format, out, ToDouble{});
}

void convertNumbers(const char *data, size_t count, NumberFormat format, int32_t *out) noexcept {
    convertEach(data, count, format, out, ToInt32{});
}
