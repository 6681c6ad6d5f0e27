// Method dispatch: callMethod and applyMethod.
#include "dispatcher.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "call_frame.h"
#include "call_watch.h"
#include "compiler.h"
#include "conversion_table.h"
#include "engine_lock.h"
#include "pending_error.h"
#include "py_ref.h"
#include "set_aside_error.h"

namespace {

// The engine's entry point, bound by the entry function before the module exists.
EngineEntry boundEntry = nullptr;

// Up to this many argument handles need no allocation of their own.
constexpr Py_ssize_t kInlineHandles = 16;

// What one engine call needs beside its own frame: the message buffer and
// room for a few argument handles. The outermost call on a thread has it on
// the stack; a call nested in another one's conversion on the heap, so that
// each level of nesting costs the thread's stack only a few small frames.
struct CallScratch {
    MessageBuffer message;
    ObjectHandle inlineHandles[kInlineHandles];
};

// The engine's view of the argument tuple: n borrowed handles in call order,
// null when n is 0. The tuple's own storage where the build can see it, else
// a copy: in the scratch for a few arguments.
class HandleArray {
public:
    bool fill(PyObject *args, Py_ssize_t count, ObjectHandle *inlineHandles) noexcept {
        if (count == 0) {
            data_ = nullptr;
            return true;
        }
        data_ = tupleItemsInPlace(args);
        if (data_ != nullptr) {
            return true;
        }
        if (count <= kInlineHandles) {
            data_ = inlineHandles;
        } else {
            heap_.reset(new (std::nothrow) ObjectHandle[static_cast<size_t>(count)]);
            if (!heap_) {
                PyErr_NoMemory();
                return false;
            }
            data_ = heap_.get();
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            data_[i] = PyTuple_GetItem(args, i);
        }
        return true;
    }
    ObjectHandle *data() const noexcept { return data_; }

private:
    std::unique_ptr<ObjectHandle[]> heap_;
    ObjectHandle *data_ = nullptr;
};

// Raises the engine's failure: TypeError with exactly its message. An
// ordinary exception that a routine left pending becomes the TypeError's
// context, as the interpreter chains an exception raised while another is
// being handled, so that its reason is not lost.
void raiseEngineFailure(char *message) {
    message[kMessageBufferSize - 1] = '\0';
    ExceptionParts pending;
    pending.fetch();
    pending.normalize();
    OwnedRef replaced = OwnedRef::steal(pending.value);
    Py_XDECREF(pending.type);
    Py_XDECREF(pending.trace);
    raiseWithMessage(PyExc_TypeError, message);
    if (!replaced) {
        return;
    }
    ExceptionParts raised;
    raised.fetch();
    raised.normalize();
    if (raised.value != nullptr) {
        PyException_SetContext(raised.value, replaced.release());  // takes the reference
    }
    raised.restore();
}

// The engine's result handed on to the caller, or None where it stored none.
inline PyObject *resultOrNone(OwnedRef &owned) noexcept {
    if (owned) {
        return owned.release();
    }
    Py_INCREF(Py_None);
    return Py_None;
}

// Turns the outcome of an engine call in which a routine failed into the
// call's result, as forwardCall does; an exception may be pending here.
PLOTVANE_NOINLINE PyObject *settleAfterFailure(int32_t succeeded, OwnedRef &owned, CallFrame &frame,
                                                char *message) noexcept {
    PyObject *pending = PyErr_Occurred();  // borrowed: what a routine left pending
    if (pending != nullptr && mustPropagate(pending)) {
        return nullptr;  // an interrupt, exit or exhaustion wins over any outcome
    }
    if (!succeeded) {
        // A result left behind on failure is the engine's mistake; dropped.
        raiseEngineFailure(message);
        return nullptr;
    }
    if (!owned && frame.resultFailed()) {
        frame.raiseResultFailure();  // replaces whatever is pending
        return nullptr;
    }
    if (pending != nullptr) {
        PyErr_Clear();  // stale: from a reading the engine tried and then did without
    }
    return resultOrNone(owned);
}

// Calls the engine with the arguments and turns its outcome into the call's
// result: its object or None, or null with the exception to raise.
PLOTVANE_ALWAYS_INLINE PyObject *forwardCall(EngineEntry entry, PyObject *args, Py_ssize_t count,
                                             CallScratch &scratch) noexcept {
    HandleArray handles;
    if (!handles.fill(args, count, scratch.inlineHandles)) {
        return nullptr;
    }
    ObjectHandle result = nullptr;
    scratch.message[0] = '\0';
    CallFrame frame;
    int32_t succeeded = entry(&conversionTable, static_cast<int32_t>(count), handles.data(), &result,
                              scratch.message);
    OwnedRef owned = OwnedRef::steal(result);
    if (frame.anyFailure()) {
        return settleAfterFailure(succeeded, owned, frame, scratch.message);
    }
    // No routine failed, so nothing is pending.
    assert(PyErr_Occurred() == nullptr);
    if (!succeeded) {
        raiseEngineFailure(scratch.message);  // a result left behind is dropped
        return nullptr;
    }
    return resultOrNone(owned);
}

// A call made from inside another one's conversion: its scratch on the heap,
// and one level of the interpreter's recursion limit taken, so that nesting
// without end raises RecursionError before the thread's stack runs out.
PLOTVANE_NOINLINE PyObject *forwardNested(EngineEntry entry, PyObject *args, Py_ssize_t count) noexcept {
    std::unique_ptr<CallScratch> scratch(new (std::nothrow) CallScratch);
    if (!scratch) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (enterRecursionCheck(" in callMethod") != 0) {
        return nullptr;
    }
    PyObject *outcome = forwardCall(entry, args, count, *scratch);
    leaveRecursionCheck();
    return outcome;
}

}  // namespace

void raiseWithMessage(PyObject *type, const char *message) noexcept {
    OwnedRef text = OwnedRef::steal(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(strlen(message)), "replace"));
    if (!text) {
        return;
    }
    PyErr_SetObject(type, text.get());
}

void bindEngine(EngineEntry entry) noexcept {
    assert(entry != nullptr);
    boundEntry = watchedEntry(entry);
}

PyObject *callMethod(PyObject *, PyObject *args) noexcept {
    EngineEntry entry = boundEntry;
    assert(entry != nullptr);  // no module without a bound engine, so no call
    Py_ssize_t count = tupleSize(args);
    if (count > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many arguments for the engine");
        return nullptr;
    }
    EngineTurn turn;  // one call at a time across the process's interpreters
    // A conversion runs Python code, which may call again from inside.
    if (CallFrame::inProgress()) {
        return forwardNested(entry, args, count);
    }
    // The outermost call on a thread takes its scratch from the stack here
    // alone, so that the frame of every call nested inside stays small.
    CallScratch *scratch = new (PLOTVANE_STACK_BLOCK(sizeof(CallScratch))) CallScratch;
    return forwardCall(entry, args, count, *scratch);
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
