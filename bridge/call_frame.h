// What one callMethod call in progress records for its dispatcher: whether a
// table routine failed, which may have left an exception pending, and the
// failure of a result routine, which the engine may not have noticed.
#ifndef PLOTVANE_CALL_FRAME_H
#define PLOTVANE_CALL_FRAME_H

#include <stdint.h>

#include "compiler.h"
#include "set_aside_error.h"

// Lives on the dispatcher's stack for the length of one engine call. Frames
// nest (a conversion can run Python code that calls callMethod again) and are
// per thread (that Python code can let another thread run). A call in which
// no routine failed costs the frame one flag to clear and nothing to release.
class CallFrame {
public:
    CallFrame() noexcept : outer_(current_) { current_ = this; }
    ~CallFrame() {
        current_ = outer_;
        if (failures_ & kResultHeld) {
            dropResultFailure();
        }
    }
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    // True while an engine call is in progress on this thread.
    static bool inProgress() noexcept { return current_ != nullptr; }

    // False only when no routine of this call failed: then no exception is
    // pending, since only a failing routine leaves one.
    bool anyFailure() const noexcept { return failures_ != 0; }
    bool resultFailed() const noexcept { return (failures_ & kResultFailed) != 0; }
    // Makes the noted result failure's exception the pending one.
    void raiseResultFailure() noexcept;

    // Called by a routine that is leaving an exception pending.
    static void noteRoutineFailure() noexcept {
        if (CallFrame *frame = current_) {
            frame->failures_ |= kRoutineFailed;
        }
    }
    // Called by a result routine that could not make its object, with the
    // interpreter's exception pending (it stays pending).
    static void noteResultFailure() noexcept;

private:
    enum : unsigned char { kRoutineFailed = 1, kResultFailed = 2, kResultHeld = 4 };

    void dropResultFailure() noexcept;

    // The innermost call in progress on this thread.
    PLOTVANE_FAST_TLS static inline thread_local CallFrame *current_ = nullptr;

    CallFrame *outer_;
    unsigned char failures_ = 0;
    // The last result failure's exception, held while kResultHeld is set
    // and never read otherwise.
    ExceptionParts resultError_;
};

// The outcome of an argument routine as the engine reads it, noted for the
// dispatcher when it failed: a routine that fails leaves its exception
// pending.
inline int32_t argumentOutcome(bool converted) noexcept {
    if (!converted) {
        CallFrame::noteRoutineFailure();
        return 0;
    }
    return 1;
}

#endif
