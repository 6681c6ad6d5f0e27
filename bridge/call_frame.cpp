// Noting, raising and dropping the failure of a result routine.
#include "call_frame.h"

void CallFrame::noteResultFailure() noexcept {
    CallFrame *frame = current_;
    if (frame == nullptr) {
        return;
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    if (frame->failures_ & kResultHeld) {
        frame->dropResultFailure();  // an earlier result failure: the last one is raised
    }
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(trace);
    frame->type_ = type;
    frame->value_ = value;
    frame->trace_ = trace;
    frame->failures_ |= kRoutineFailed | kResultFailed | kResultHeld;
    PyErr_Restore(type, value, trace);
}

void CallFrame::raiseResultFailure() noexcept {
    if (!(failures_ & kResultHeld) || type_ == nullptr) {
        PyErr_SetString(PyExc_SystemError, "a result conversion failed without an exception");
        return;
    }
    failures_ &= static_cast<unsigned char>(~kResultHeld);
    PyErr_Restore(type_, value_, trace_);  // hands the references on
}

void CallFrame::dropResultFailure() noexcept {
    failures_ &= static_cast<unsigned char>(~kResultHeld);
    PyObject *type = type_, *value = value_, *trace = trace_;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
}
