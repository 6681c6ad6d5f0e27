// What one callMethod call in progress records for its dispatcher: whether a
// table routine failed, which may have left an exception pending, and the
// failure of a result routine, which the engine may not have noticed.
#ifndef PLOTVANE_CALL_FRAME_H
#define PLOTVANE_CALL_FRAME_H

#include <stdint.h>

#include "compiler.h"
#include "set_aside_error.h"

// Lives on the dispatcher's stack for the length of one engine call. Calls
// nest (a conversion can run Python code that calls callMethod again), are
// per thread (that Python code can let another thread run) and on one thread
// may end in any order (that Python code can switch to another greenlet,
// whose own call then ends before or after this one). So no call is ever
// found through another: the thread's pointer names the call whose engine
// code is running, each routine reads it on entry and puts it back on
// leaving (RoutineCall), and the dispatcher reads only its own frame. A call
// in which no routine failed costs the frame one flag to clear and nothing
// to drop.
class CallFrame {
public:
    CallFrame() noexcept {
        running_ = this;
        ++callsInProgress_;
    }
    ~CallFrame() {
        running_ = nullptr;
        --callsInProgress_;
        if (failures_ & kResultHeld) {
            dropResultFailure();
        }
    }
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    // True while an engine call is in progress on this thread, in whatever
    // greenlet: a count, which is exact whatever order calls end in.
    static bool inProgress() noexcept { return callsInProgress_ != 0; }

    // False only when no routine of this call failed: then no exception is
    // pending, since only a failing routine leaves one.
    bool anyFailure() const noexcept { return failures_ != 0; }
    bool resultFailed() const noexcept { return (failures_ & kResultFailed) != 0; }
    // Makes the noted result failure's exception the pending one, in place
    // of whatever is pending.
    void raiseResultFailure() noexcept;

private:
    friend class RoutineCall;
    enum : unsigned char { kRoutineFailed = 1, kResultFailed = 2, kResultHeld = 4 };

    // Notes a routine that is leaving an exception pending.
    void noteRoutineFailure() noexcept { failures_ |= kRoutineFailed; }
    // Notes a result routine that could not make its object, with the
    // interpreter's exception pending (it stays pending).
    void noteResultFailure() noexcept;
    void dropResultFailure() noexcept;

    // The call whose engine code runs on this thread now, or null between
    // calls; valid only from a routine's entry up to its first Python code.
    PLOTVANE_FAST_TLS static inline thread_local CallFrame *running_ = nullptr;
    // The calls begun and not yet ended on this thread.
    PLOTVANE_FAST_TLS static inline thread_local unsigned long callsInProgress_ = 0;

    unsigned char failures_ = 0;
    // The last result failure's exception: made only when a result routine
    // fails and alive exactly while kResultHeld is set, so that a call in
    // which nothing failed neither makes nor drops one.
    union {
        SetAsideError resultError_;
    };
};

// Held by a table routine for its whole run: the call it runs in. The
// engine code of that call called the routine, with nothing run in between,
// so the thread's pointer names it on entry; it is live until the routine
// returns, since the routine runs inside it. Python code that the routine
// runs may switch greenlets and so move the pointer; leaving puts it back
// for the engine code the routine returns to.
class RoutineCall {
public:
    RoutineCall() noexcept : call_(CallFrame::running_) {}
    ~RoutineCall() { CallFrame::running_ = call_; }
    RoutineCall(const RoutineCall &) = delete;
    RoutineCall &operator=(const RoutineCall &) = delete;

    // Called by the routine when it leaves an exception pending.
    void noteFailure() noexcept {
        if (call_ != nullptr) {
            call_->noteRoutineFailure();
        }
    }
    // Called by a result routine that could not make its object, with the
    // interpreter's exception pending (it stays pending).
    void noteResultFailure() noexcept {
        if (call_ != nullptr) {
            call_->noteResultFailure();
        }
    }
    // The outcome of an argument routine as the engine reads it, noted when
    // it failed: a routine that fails leaves its exception pending.
    int32_t outcome(bool converted) noexcept {
        if (!converted) {
            noteFailure();
            return 0;
        }
        return 1;
    }

private:
    CallFrame *const call_;
};

#endif
