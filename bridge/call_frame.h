// What one callMethod call in progress records for its dispatcher: the
// failure of a result routine, which the engine may not have noticed.
#ifndef PLOTVANE_CALL_FRAME_H
#define PLOTVANE_CALL_FRAME_H

#include "py_ref.h"

// Every call touches the frame stack twice; on ELF platforms the
// initial-exec model makes that a plain thread-pointer access instead of a
// resolver call. One pointer fits easily in the static TLS reserve that the
// system keeps for libraries loaded at run time.
#if defined(__ELF__)
#define PLOTVANE_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define PLOTVANE_FAST_TLS
#endif

// Lives on the dispatcher's stack for the length of one engine call. Frames
// nest (a conversion can run Python code that calls callMethod again) and are
// per thread (that Python code can let another thread run).
class CallFrame {
public:
    CallFrame() noexcept : outer_(current_) { current_ = this; }
    ~CallFrame() { current_ = outer_; }
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    // True while an engine call is in progress on this thread.
    static bool inProgress() noexcept { return current_ != nullptr; }

    bool resultFailed() const noexcept { return resultFailed_; }
    // Makes the noted result failure's exception the pending one.
    void raiseResultFailure() noexcept;

    // Called by a result routine that could not make its object, with the
    // interpreter's exception pending (it stays pending).
    static void noteResultFailure() noexcept;

private:
    // The innermost call in progress on this thread.
    PLOTVANE_FAST_TLS static inline thread_local CallFrame *current_ = nullptr;

    CallFrame *outer_;
    bool resultFailed_ = false;
    OwnedRef type_, value_, trace_;
};

#endif
