// What one callMethod call in progress records for its dispatcher: the
// failure of a result routine, which the engine may not have noticed.
#ifndef PLOTVANE_CALL_FRAME_H
#define PLOTVANE_CALL_FRAME_H

#include "py_ref.h"

// Lives on the dispatcher's stack for the length of one engine call. Frames
// nest (a conversion can run Python code that calls callMethod again) and are
// per thread (that Python code can let another thread run).
class CallFrame {
public:
    CallFrame() noexcept;
    ~CallFrame();
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    bool resultFailed() const noexcept { return resultFailed_; }
    // Makes the noted result failure's exception the pending one.
    void raiseResultFailure() noexcept;

    // Called by a result routine that could not make its object, with the
    // interpreter's exception pending (it stays pending).
    static void noteResultFailure() noexcept;

private:
    CallFrame *outer_;
    bool resultFailed_ = false;
    OwnedRef type_, value_, trace_;
};

#endif
