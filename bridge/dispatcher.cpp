// Method dispatch: callMethod and applyMethod.
#include "dispatcher.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "call_frame.h"
#include "conversion_table.h"
#include "engine_binding.h"
#include "py_ref.h"
#include "routine_entry.h"

namespace {

// Up to this many argument handles live on the call's stack.
constexpr Py_ssize_t kInlineHandles = 16;

// The engine's view of the argument tuple: n borrowed handles in call order,
// null when n is 0. The tuple's own storage where the build can see it, else
// a copy: on the stack for a few arguments.
class HandleArray {
public:
    int fill(PyObject *args, Py_ssize_t count) noexcept {
        if (count == 0) {
            data_ = nullptr;
            return 1;
        }
        data_ = tupleItemsInPlace(args);
        if (data_ != nullptr) {
            return 1;
        }
        if (count <= kInlineHandles) {
            data_ = inline_;
        } else {
            heap_.reset(new (std::nothrow) ObjectHandle[static_cast<size_t>(count)]);
            if (!heap_) {
                PyErr_NoMemory();
                return 0;
            }
            data_ = heap_.get();
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            data_[i] = PyTuple_GetItem(args, i);
        }
        return 1;
    }
    ObjectHandle *data() const noexcept { return data_; }

private:
    ObjectHandle inline_[kInlineHandles];
    std::unique_ptr<ObjectHandle[]> heap_;
    ObjectHandle *data_ = nullptr;
};

}  // namespace

void raiseWithMessage(PyObject *type, const char *message) noexcept {
    OwnedRef text = OwnedRef::steal(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(strlen(message)), "replace"));
    if (!text) {
        return;
    }
    PyErr_SetObject(type, text.get());
}

PyObject *callMethod(PyObject *, PyObject *args) noexcept {
    EngineEntry entry = boundEntry;
    if (entry == nullptr) {
        raiseWithMessage(PyExc_ImportError, loadMessage);
        return nullptr;
    }
    Py_ssize_t count = tupleSize(args);
    if (count > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many arguments for the engine");
        return nullptr;
    }
    HandleArray handles;
    if (!handles.fill(args, count)) {
        return nullptr;
    }

    ObjectHandle result = nullptr;
    MessageBuffer message;
    message[0] = '\0';
    CallFrame frame;
    int32_t succeeded =
        entry(&conversionTable, static_cast<int32_t>(count), handles.data(), &result, message);
    OwnedRef owned = OwnedRef::steal(result);

    if (!succeeded) {
        // A result left behind on failure is the engine's mistake; drop it.
        PyErr_Clear();
        owned.reset();
        message[kMessageBufferSize - 1] = '\0';
        raiseWithMessage(PyExc_TypeError, message);
        return nullptr;
    }
    if (owned) {
        clearStaleError();  // from a reading the engine tried and then did without
        return owned.release();
    }
    if (frame.resultFailed()) {
        frame.raiseResultFailure();  // replaces whatever is pending
        return nullptr;
    }
    clearStaleError();
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject *applyMethod(PyObject *, PyObject *args) noexcept {
    if (PyTuple_Size(args) < 2) {
        PyErr_SetString(PyExc_TypeError,
                        "applyMethod() takes a callable and a tuple of arguments");
        return nullptr;
    }
    PyObject *callable = PyTuple_GetItem(args, 0);
    PyObject *arguments = PyTuple_GetItem(args, 1);
    return PyObject_CallObject(callable, arguments);
}
