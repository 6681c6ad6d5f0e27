// Noting and raising the failure of a result routine.
#include "call_frame.h"

void CallFrame::noteResultFailure() noexcept {
    CallFrame *frame = current_;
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
