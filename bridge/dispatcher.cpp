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
#include "engine_turn.h"
#include "interpreter_state.h"
#include "pending_error.h"
#include "py_ref.h"
#include "python_errors.h"
#include "set_aside_error.h"

namespace {

// Counts the engine calls in progress on this thread, of whichever
// interpreter or greenlet, while one lives. A count, which is exact
// whatever order calls end in, and kept for the call's stack only: the
// engine turn needs none.
class CallOnThread {
public:
    PLOTVANE_ALWAYS_INLINE CallOnThread() noexcept : nested_(inProgress != 0) { ++inProgress; }
    PLOTVANE_ALWAYS_INLINE ~CallOnThread() { --inProgress; }
    CallOnThread(const CallOnThread &) = delete;
    CallOnThread &operator=(const CallOnThread &) = delete;

    // True for a call begun while another is in progress on this thread: a
    // call made from inside another one's conversion.
    bool nested() const noexcept { return nested_; }

private:
    const bool nested_;
    PLOTVANE_FAST_TLS static inline thread_local unsigned long inProgress = 0;
};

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

// Copies the count argument handles of a tuple whose storage the build
// cannot see, borrowed, in call order.
inline void copyHandles(PyObject *args, Py_ssize_t count, ObjectHandle *handles) noexcept {
    for (Py_ssize_t i = 0; i < count; ++i) {
        handles[i] = PyTuple_GetItem(args, i);
    }
}

// The pending exception's value, normalized, leaving none pending; empty
// when none was pending.
OwnedRef takePendingValue() noexcept {
    SetAsideError pending;
    pending.normalize();
    return pending.releaseValue();
}

// Raises the engine's failure: TypeError with exactly its message. An
// ordinary exception that a routine left pending becomes the TypeError's
// context, as the interpreter chains an exception raised while another is
// being handled, so that its reason is not lost.
void raiseEngineFailure(char *message) {
    message[kMessageBufferSize - 1] = '\0';
    OwnedRef replaced = takePendingValue();
    raiseWithMessage(PyExc_TypeError, message);
    if (!replaced) {
        return;
    }
    SetAsideError raised;
    raised.normalize();
    if (raised.value() != nullptr) {
        PyException_SetContext(raised.value(), replaced.release());  // takes the reference
    }
    raised.putBack();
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

// Calls the engine with the argument handles and turns its outcome into the
// call's result: its object or None, or null with the exception to raise.
PLOTVANE_ALWAYS_INLINE PyObject *runEngine(InterpreterState *state, EngineEntry entry, Py_ssize_t count,
                                           ObjectHandle *handles, char *message) noexcept {
    ObjectHandle result = nullptr;
    message[0] = '\0';
    // The turn first: waiting for it may run signal handlers, whose own
    // calls must find no frame of this call running yet.
    if (!takeEngineTurn()) {
        return nullptr;
    }
    CallFrame frame(state);
    int32_t succeeded = entry(&conversionTable, static_cast<int32_t>(count), handles, &result, message);
    giveEngineTurn();
    OwnedRef owned = OwnedRef::steal(result);
    if (frame.anyFailure()) {
        return settleAfterFailure(succeeded, owned, frame, message);
    }
    // No routine failed, so nothing is pending.
    assert(PyErr_Occurred() == nullptr);
    if (!succeeded) {
        raiseEngineFailure(message);  // a result left behind is dropped
        return nullptr;
    }
    return resultOrNone(owned);
}

// The same with more argument handles than the scratch holds, copied into a
// block of their own.
PLOTVANE_NOINLINE PyObject *runWithHeapHandles(InterpreterState *state, EngineEntry entry, PyObject *args,
                                                Py_ssize_t count, char *message) noexcept {
    std::unique_ptr<ObjectHandle[]> handles(new (std::nothrow) ObjectHandle[static_cast<size_t>(count)]);
    if (!handles) {
        PyErr_NoMemory();
        return nullptr;
    }
    copyHandles(args, count, handles.get());
    return runEngine(state, entry, count, handles.get(), message);
}

// Calls the engine with the arguments as it sees them: n borrowed handles in
// call order, null when n is 0; the tuple's own storage where the build can
// see it, else a copy, in the scratch for a few arguments.
PLOTVANE_ALWAYS_INLINE PyObject *forwardCall(InterpreterState *state, EngineEntry entry, PyObject *args,
                                             Py_ssize_t count, CallScratch &scratch) noexcept {
    ObjectHandle *handles = tupleItemsInPlace(args);
    if (handles == nullptr) {
        if (count > kInlineHandles) {
            return runWithHeapHandles(state, entry, args, count, scratch.message);
        }
        copyHandles(args, count, scratch.inlineHandles);
        handles = scratch.inlineHandles;
    }
    return runEngine(state, entry, count, count > 0 ? handles : nullptr, scratch.message);
}

// The number of arguments, which the engine takes as a 32-bit count; false
// with OverflowError beyond it.
PLOTVANE_ALWAYS_INLINE bool argumentCount(PyObject *args, Py_ssize_t *count) noexcept {
    *count = tupleSize(args);
    if (*count > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many arguments for the engine");
        return false;
    }
    return true;
}

// The outermost call on a thread: its scratch in this frame, which no call
// nested inside adds to the stack again.
PLOTVANE_NOINLINE PyObject *forwardOutermost(InterpreterState *state, EngineEntry entry, PyObject *args) noexcept {
    Py_ssize_t count;
    if (!argumentCount(args, &count)) {
        return nullptr;
    }
    CallScratch scratch;
    return forwardCall(state, entry, args, count, scratch);
}

// A call made from inside another one's conversion: its scratch on the heap,
// and one level of the interpreter's recursion limit taken, so that nesting
// without end raises RecursionError before the thread's stack runs out.
PLOTVANE_NOINLINE PyObject *forwardNested(InterpreterState *state, EngineEntry entry, PyObject *args) noexcept {
    Py_ssize_t count;
    if (!argumentCount(args, &count)) {
        return nullptr;
    }
    std::unique_ptr<CallScratch> scratch(new (std::nothrow) CallScratch);
    if (!scratch) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (enterRecursionCheck(" in callMethod") != 0) {
        return nullptr;
    }
    PyObject *outcome = forwardCall(state, entry, args, count, *scratch);
    leaveRecursionCheck();
    return outcome;
}

}  // namespace

void bindEngine(EngineEntry entry) noexcept {
    assert(entry != nullptr);
    boundEntry = watchedEntry(entry);
}

PyObject *callMethod(PyObject *module, PyObject *args) noexcept {
    EngineEntry entry = boundEntry;
    assert(entry != nullptr);  // no module without a bound engine, so no call
    InterpreterState *state = moduleInterpreterState(module);
    // A conversion runs Python code, which may call again from inside.
    CallOnThread onThread;
    if (onThread.nested()) {
        return forwardNested(state, entry, args);
    }
    // Only the outermost call on a thread takes its scratch from the stack,
    // so that the frame of every call nested inside stays small.
    return forwardOutermost(state, entry, args);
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
