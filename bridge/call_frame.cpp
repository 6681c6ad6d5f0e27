// Noting, raising and dropping the failure of a result routine.
#include "call_frame.h"

#include <assert.h>

void CallFrame::noteResultFailure() noexcept {
    assert(PyErr_Occurred() != nullptr);  // a result routine fails with its exception pending
    ExceptionParts pending;
    pending.fetch();  // nothing is pending while an earlier one is released
    if (failures_ & kResultHeld) {
        dropResultFailure();  // an earlier result failure: the last one is raised
    }
    resultError_ = pending;
    resultError_.retain();
    failures_ |= kRoutineFailed | kResultFailed | kResultHeld;
    pending.restore();  // it stays pending
}

void CallFrame::raiseResultFailure() noexcept {
    if (!(failures_ & kResultHeld) || resultError_.type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "a result conversion failed without an exception");
        return;
    }
    failures_ &= static_cast<unsigned char>(~kResultHeld);
    resultError_.restore();  // hands the references on
}

void CallFrame::dropResultFailure() noexcept {
    failures_ &= static_cast<unsigned char>(~kResultHeld);
    ExceptionParts held = resultError_;
    held.release();
}
