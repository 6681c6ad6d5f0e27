// Trusted numeric arrays: which types qualify, the part of holding their
// bytes that both builds share, their formats, and the element conversions.
#include "numeric_sources.h"

#include <string.h>

#include <utility>

#include "buffer_reader.h"
#include "compiler.h"
#include "element_values.h"
#include "interpreter_state.h"
#include "pending_error.h"

namespace {

// The attribute of a module that the running interpreter has imported: empty,
// with nothing pending, while the module is not imported (no object of its
// types can exist then) or lacks the attribute; false only with an exception
// pending that must propagate.
bool importedAttribute(PyObject *module, PyObject *attribute, OwnedRef *found) {
    PyObject *imported = PyDict_GetItemWithError(PyImport_GetModuleDict(), module);  // borrowed
    if (imported == nullptr) {
        return clearOrdinaryError();
    }
    *found = OwnedRef::steal(PyObject_GetAttr(imported, attribute));
    return *found || clearOrdinaryError();
}

// An answer to a question whose asking may fail, as PyObject_IsTrue gives
// one: kFailed only with an exception pending that must propagate.
enum class Answer { kNo, kYes, kFailed };

// Whether the type's attribute is the text expected.
Answer attributeIs(PyObject *type, PyObject *attribute, PyObject *expected) {
    OwnedRef value = OwnedRef::steal(PyObject_GetAttr(type, attribute));
    int outcome = value ? PyObject_RichCompareBool(value.get(), expected, Py_EQ) : -1;
    if (outcome >= 0) {
        return outcome == 1 ? Answer::kYes : Answer::kNo;
    }
    return clearOrdinaryError() ? Answer::kNo : Answer::kFailed;
}

// Whether the candidate is the native type module.name: a type made by
// native code, so that Python code can neither make one nor rename it, whose
// module and name are those.
Answer isNativeType(const InterpreterState &state, PyObject *candidate, StateName module, StateName name) {
    if (!PyType_Check(candidate) || !madeByNativeCode(reinterpret_cast<PyTypeObject *>(candidate))) {
        return Answer::kNo;
    }
    Answer sameModule = attributeIs(candidate, state.name(StateName::kModule), state.name(module));
    if (sameModule != Answer::kYes) {
        return sameModule;
    }
    return attributeIs(candidate, state.name(StateName::kTypeName), state.name(name));
}

// Holds the native type module.name once the interpreter has imported the
// module and the type found there is genuine; from then on that type object
// alone is trusted, whatever sys.modules later holds. False only as
// importedAttribute fails.
bool findNativeType(InterpreterState &state, PyObject **held, StateName module, StateName name) {
    if (*held != nullptr) {
        return true;
    }
    OwnedRef found;
    if (!importedAttribute(state.name(module), state.name(name), &found)) {
        return false;
    }
    if (!found) {
        return true;
    }
    Answer genuine = isNativeType(state, found.get(), module, name);
    if (genuine == Answer::kYes) {
        *held = found.release();
    }
    return genuine != Answer::kFailed;
}

// Holds the class of pandas' Series once pandas is imported. It is made by
// Python code, so that only its values are ever read raw, and only when they
// are a genuine numpy array. False only as importedAttribute fails.
bool findSeriesType(InterpreterState &state) {
    if (state.series != nullptr) {
        return true;
    }
    OwnedRef found;
    if (!importedAttribute(state.name(StateName::kPandas), state.name(StateName::kSeries), &found)) {
        return false;
    }
    if (found && PyType_Check(found.get())) {
        state.series = found.release();
    }
    return true;
}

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

}  // namespace

void RawNumbers::drop() noexcept {
    dropView();
    holder_.drop();
}

bool RawNumbers::takeBuffer(PyObject *object) noexcept {
    if (!getNumberBuffer(object, &view_)) {
        return cannotTake();
    }
    held_ = true;
    if (!usableView(view_) || !copyFormat(view_.format, format)) {
        dropView();
        return false;
    }
    data = static_cast<const char *>(view_.buf);
    length = view_.len;
    itemSize = view_.itemsize;
    return true;
}

void RawNumbers::dropView() noexcept {
    if (held_) {
        dropNumberBuffer(&view_);
        held_ = false;
    }
    data = nullptr;
    length = 0;
    itemSize = 0;
    format[0] = '\0';
}

bool parseNumberFormat(const char *text, Py_ssize_t itemSize, NumberFormat *format) noexcept {
    if (text[0] == '@' || text[0] == '=' || (text[0] == '<' && kLittleEndianTarget) ||
        ((text[0] == '>' || text[0] == '!') && !kLittleEndianTarget)) {
        ++text;
    }
    if (text[0] == '\0' || text[1] != '\0') {
        return false;
    }
    NumberKind kind;
    switch (text[0]) {
    case 'f': case 'd':
        kind = NumberKind::kFloat;
        break;
    case 'b': case 'h': case 'i': case 'l': case 'q':
        kind = NumberKind::kSigned;
        break;
    case 'B': case 'H': case 'I': case 'L': case 'Q':
        kind = NumberKind::kUnsigned;
        break;
    case '?':
        kind = NumberKind::kBool;
        break;
    default:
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

TrustedArray trustedArrayType(PyObject *object, InterpreterState *state) noexcept {
    PyTypeObject *type = Py_TYPE(object);
    if (type == &PyMemoryView_Type) {
        return TrustedArray::kMemoryView;
    }
    if (state == nullptr) {
        return TrustedArray::kNone;
    }
    auto *candidate = reinterpret_cast<PyObject *>(type);
    if (candidate == state->ndarray) {
        return TrustedArray::kNumpy;
    }
    if (candidate == state->arrayType) {
        return TrustedArray::kArrayModule;
    }
    if (!madeByNativeCode(type)) {
        return TrustedArray::kNone;  // a class made by Python code is neither, whatever its name
    }
    if (!findNativeType(*state, &state->ndarray, StateName::kNumpy, StateName::kNdarray) ||
        !findNativeType(*state, &state->arrayType, StateName::kArray, StateName::kArray)) {
        return TrustedArray::kFailed;
    }
    return candidate == state->ndarray     ? TrustedArray::kNumpy
           : candidate == state->arrayType ? TrustedArray::kArrayModule
                                           : TrustedArray::kNone;
}

bool seriesValues(PyObject *object, InterpreterState *state, OwnedRef *values) noexcept {
    PyTypeObject *type = Py_TYPE(object);
    // Series is a class of Python code: a native type is never one.
    if (state == nullptr || madeByNativeCode(type)) {
        return true;
    }
    if (!findSeriesType(*state)) {
        return false;
    }
    if (reinterpret_cast<PyObject *>(type) != state->series) {
        return true;
    }
    OwnedRef found = OwnedRef::steal(PyObject_GetAttr(object, state->name(StateName::kValues)));
    if (!found) {
        return clearOrdinaryError();
    }
    if (!findNativeType(*state, &state->ndarray, StateName::kNumpy, StateName::kNdarray)) {
        return false;
    }
    if (reinterpret_cast<PyObject *>(Py_TYPE(found.get())) == state->ndarray) {
        *values = std::move(found);
    }
    return true;
}

void convertNumbers(const char *data, size_t count, NumberFormat format, double *out) noexcept {
    if (count == 0) {
        return;  // an empty array's block and data may both be null
    }
    if (format.kind == NumberKind::kFloat && format.size == sizeof(double)) {
        memcpy(out, data, count * sizeof(double));
        return;
    }
    convertEach(data, count, format, out, ToDouble{});
}

void convertNumbers(const char *data, size_t count, NumberFormat format, int32_t *out) noexcept {
    convertEach(data, count, format, out, ToInt32{});
}
