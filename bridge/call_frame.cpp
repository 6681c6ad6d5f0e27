// The per-thread stack of calls in progress.
#include "call_frame.h"

namespace {
// Every call touches this twice; on ELF platforms the initial-exec model
// makes that a plain thread-pointer load instead of a resolver call. One
// pointer fits easily in the static TLS reserve kept for loaded libraries.
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local CallFrame *currentFrame = nullptr;
}  // namespace

CallFrame::CallFrame() noexcept : outer_(currentFrame) { currentFrame = this; }

CallFrame::~CallFrame() { currentFrame = outer_; }

void CallFrame::noteResultFailure() noexcept {
    CallFrame *frame = currentFrame;
    if (frame == nullptr) {
        return;
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    frame->type_ = OwnedRef::borrow(type);
    frame->value_ = OwnedRef::borrow(value);
    frame->trace_ = OwnedRef::borrow(trace);
    frame->resultFailed_ = true;
    PyErr_Restore(type, value, trace);
}

void CallFrame::raiseResultFailure() noexcept {
    if (!type_) {
        PyErr_SetString(PyExc_SystemError, "a result conversion failed without an exception");
        return;
    }
    PyErr_Restore(type_.release(), value_.release(), trace_.release());
}
