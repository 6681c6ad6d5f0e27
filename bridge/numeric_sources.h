// Arrays of numbers read in one pass from the raw bytes of trusted exact
// types (numpy arrays, array.array, memoryview, and the numpy array behind a
// pandas Series), with the same per-element values as reading their items
// one by one: which types qualify, how their bytes are held, their formats
// and the element conversions.
#ifndef PLOTVANE_NUMERIC_SOURCES_H
#define PLOTVANE_NUMERIC_SOURCES_H

#include <stddef.h>
#include <stdint.h>

#include "buffer_reader.h"
#include "interpreter_state.h"
#include "py_build.h"

enum class NumberKind { kFloat, kSigned, kUnsigned, kBool };

struct NumberFormat {
    NumberKind kind;
    size_t size;  // bytes per element
};

// Describes a buffer format text (one native-order item code) with its item
// size; false for anything else.
bool parseNumberFormat(const char *text, Py_ssize_t itemSize, NumberFormat *format) noexcept;

struct InterpreterState;

// The exact types whose raw bytes are trusted to hold their items; kFailed
// where finding them met an exception that must propagate (it is pending).
enum class TrustedArray { kNone, kMemoryView, kNumpy, kArrayModule, kFailed };

// Which trusted type the object's exact type is (numpy.ndarray,
// array.array, memoryview), or kNone: the first two only as the native
// types that the imports of state's interpreter made. A null state trusts
// neither of them.
TrustedArray trustedArrayType(PyObject *object, InterpreterState *state) noexcept;

// Whether the object's exact type is one already found trusted: memoryview,
// or the numpy.ndarray or array.array that state holds. Never looks for
// them: trustedArrayType does, the first time.
inline bool knownTrustedArray(PyObject *object, const InterpreterState *state) noexcept;

// The view of a buffer taken: 1-D, with a format, whole items.
inline bool usableView(const BufferView &view) noexcept {
    return view.ndim == 1 && view.format != nullptr && view.itemsize > 0 && view.len >= 0 &&
           view.len % view.itemsize == 0;
}

// The numpy array behind an exact pandas Series of state's interpreter,
// whose iteration gives that array's items: a new reference in values, left
// empty for any other object (an extension array, a Series subclass,
// anything else). False only with an exception pending that must propagate.
bool seriesValues(PyObject *object, InterpreterState *state, OwnedRef *values) noexcept;

// The raw bytes of a one-dimensional array of numbers, with the format text
// and item size that describe them. Between take() and the last read of
// data, no Python code may run: in the stable-ABI build below 3.11 the
// bytes may be read where the array keeps them with nothing holding them
// there.
class RawNumbers {
public:
    RawNumbers() noexcept = default;
    RawNumbers(const RawNumbers &) = delete;
    RawNumbers &operator=(const RawNumbers &) = delete;
    ~RawNumbers() { drop(); }

    // Takes the object's bytes as the build reaches them (buffer_reader.h);
    // false when they cannot be had in one C-ordered block, with nothing
    // pending unless an exception that must propagate was met.
    bool take(PyObject *object) noexcept;
    // Takes them through the buffer protocol (getNumberBuffer); false as take().
    bool takeBuffer(PyObject *object) noexcept;
    // Drops the view or the holder, leaving nothing to read.
    void drop() noexcept;

    const char *data = nullptr;
    Py_ssize_t length = 0;  // in bytes
    Py_ssize_t itemSize = 0;
    char format[8] = "";

private:
    void dropView() noexcept;
    OwnedRef holder_;  // what keeps data alive where no buffer is held
    BufferView view_{};
    bool held_ = false;
};

// Inline, so that taking an array's bytes costs no call of its own.
inline bool RawNumbers::take(PyObject *object) noexcept {
    drop();
    return takeArrayBytes(object, this, &holder_);
}

// The format of a view's items, read where the view keeps it: a native
// double at once, any other through parseNumberFormat.
inline bool viewNumberFormat(const BufferView &view, NumberFormat *format) noexcept {
    if (view.format[0] == 'd' && view.format[1] == '\0' && view.itemsize == sizeof(double)) {
        *format = NumberFormat{NumberKind::kFloat, sizeof(double)};
        return true;
    }
    return parseNumberFormat(view.format, view.itemsize, format);
}

// Converts count elements of the given format, as toDouble and toInt would
// convert each item.
void convertNumbers(const char *data, size_t count, NumberFormat format, double *out) noexcept;
void convertNumbers(const char *data, size_t count, NumberFormat format, int32_t *out) noexcept;

inline bool knownTrustedArray(PyObject *object, const InterpreterState *state) noexcept {
    PyTypeObject *type = Py_TYPE(object);
    if (type == &PyMemoryView_Type) {
        return true;
    }
    auto *candidate = reinterpret_cast<PyObject *>(type);
    return state != nullptr && candidate != nullptr &&
           (candidate == state->ndarray || candidate == state->arrayType);
}

#endif
