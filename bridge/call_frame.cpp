// Noting, raising and dropping the failure of a result routine.
#include "call_frame.h"

#include <assert.h>

#include <new>

void CallFrame::noteResultFailure() noexcept {
    assert(PyErr_Occurred() != nullptr);  // a result routine fails with its exception pending
    SetAsideError pending;  // nothing is pending while an earlier one is dropped
    if (failures_ & kResultHeld) {
        dropResultFailure();  // an earlier result failure: the last one is raised
    }
    new (&resultError_) SetAsideError(pending.copy());
    failures_ |= kRoutineFailed | kResultFailed | kResultHeld;
    pending.putBack();  // it stays pending
}

void CallFrame::raiseResultFailure() noexcept {
    if (!(failures_ & kResultHeld) || !resultError_.holdsException()) {
        PyErr_SetString(PyExc_SystemError, "a result conversion failed without an exception");
        return;
    }
    PyErr_Clear();  // whatever is pending gives way to the result's failure
    resultError_.putBack();
    dropResultFailure();  // the holder, empty now, ends
}

void CallFrame::dropResultFailure() noexcept {
    failures_ &= static_cast<unsigned char>(~kResultHeld);
    resultError_.~SetAsideError();
}
