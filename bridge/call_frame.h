// What one callMethod call in progress records for its dispatcher: whether a
// table routine failed, which may have left an exception pending, and the
// failure of a result routine, which the engine may not have noticed.
#ifndef PLOTVANE_CALL_FRAME_H
#define PLOTVANE_CALL_FRAME_H

#include <assert.h>
#include <stdint.h>

#include "compiler.h"
#include "engine_turn.h"
#include "interpreter_state.h"
#include "pending_error.h"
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
    // state: that of the module whose callMethod makes the call, or null.
    explicit CallFrame(InterpreterState *state) noexcept : state_(state) {
        running_ = this;
    }
    ~CallFrame() {
        running_ = nullptr;
        if (failures_ & kResultHeld) {
            dropResultFailure();
        }
    }
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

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

    // The state of the module whose callMethod made the call, which belongs
    // to the interpreter that runs it.
    InterpreterState *const state_;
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
//
// The routine may run Python code, or make objects and so run finalisers,
// which may call the engine again, on this thread or (having let go of the
// interpreter lock) on another: so it gives up the engine turn that its
// call's engine code holds for its whole run, and takes it again before the
// engine code resumes. A routine called outside any call holds no turn.
// The release routines, which only free blocks, hold none of this.
class RoutineCall {
public:
    RoutineCall() noexcept : call_(CallFrame::running_) {
        if (call_ != nullptr) {
            giveEngineTurn();
        }
    }
    ~RoutineCall() {
        if (call_ != nullptr) {
            resumeEngineTurn();
        }
        CallFrame::running_ = call_;
    }
    RoutineCall(const RoutineCall &) = delete;
    RoutineCall &operator=(const RoutineCall &) = delete;

    // The stale-exception step of the routine's entry (pending_error.h):
    // nothing to look at in a call where no routine has failed yet, since
    // only a failing routine leaves an exception pending.
    [[nodiscard]] bool clearStaleError() const noexcept {
        if (call_ != nullptr && !call_->anyFailure()) {
            assert(PyErr_Occurred() == nullptr);
            return true;
        }
        return ::clearStaleError();
    }
    // Notes a failure in the call whose engine code runs on this thread, for
    // a routine's wrapper that fails before the routine proper runs.
    static void noteFailureOfRunningCall() noexcept {
        if (CallFrame::running_ != nullptr) {
            CallFrame::running_->noteRoutineFailure();
        }
    }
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
    // The state of the interpreter that runs the routine: its call's
    // module's, or outside any call the running interpreter's module's; null
    // once the state was cleared (its names are made before any call).
    InterpreterState *interpreterState() const noexcept {
        if (call_ == nullptr) {
            return currentInterpreterState();
        }
        InterpreterState *state = call_->state_;
        return state != nullptr && state->names[0] != nullptr ? state : nullptr;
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
