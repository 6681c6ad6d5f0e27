// One engine call at a time across the process's interpreters. The lock is
// owned by an interpreter, not a thread: the interpreter that holds it enters
// again freely (a call nested in a conversion, another of its threads that
// runs while a conversion has let go of its interpreter lock, a greenlet), so
// that within one interpreter calls behave as its own interpreter lock alone
// would have them. A call from another interpreter waits, with its own
// interpreter lock released, until no call of the owner is in progress.
#ifndef PLOTVANE_ENGINE_LOCK_H
#define PLOTVANE_ENGINE_LOCK_H

#include <atomic>

#include "compiler.h"
#include "py_build.h"

// Holds the engine for an interpreter while it lives, and counts
// the call among those in progress on this thread. Uncontended, entering
// costs one compare-and-swap and leaving a plain store.
class EngineTurn {
public:
    // interpreter: the running one, as currentInterpreter() names it.
    PLOTVANE_ALWAYS_INLINE explicit EngineTurn(const void *interpreter) noexcept
        : owner_(interpreter), nested_(callsOnThread != 0) {
        ++callsOnThread;
        if (owner_ == nullptr) {
            return;
        }
        const void *expected = nullptr;
        if (owner.load(std::memory_order_relaxed) != owner_ &&
            !owner.compare_exchange_strong(expected, owner_, std::memory_order_acquire,
                                           std::memory_order_relaxed) &&
            !enterContended(owner_, nested_)) {
            owner_ = nullptr;
            return;
        }
        ++depth;
    }

    PLOTVANE_ALWAYS_INLINE ~EngineTurn() {
        --callsOnThread;
        if (owner_ == nullptr) {
            return;
        }
        if (--depth == 0) {
            owner.store(nullptr, std::memory_order_release);
            if (waiting.load(std::memory_order_relaxed) > 0) {
                wakeWaiting();
            }
        }
    }

    // True for a call begun while another is in progress on this thread, in
    // whatever interpreter or greenlet: a call made from inside another
    // one's conversion. A count decides it, which is exact whatever order
    // calls end in.
    bool nested() const noexcept { return nested_; }

    EngineTurn(const EngineTurn &) = delete;
    EngineTurn &operator=(const EngineTurn &) = delete;

private:
    // Takes the lock for the interpreter once it is free, waiting with the
    // interpreter lock released; false, taking nothing, for a call on a
    // thread that already has one in progress, which holds the lock for it.
    PLOTVANE_NOINLINE static bool enterContended(const void *interpreter, bool nested) noexcept;
    // Wakes the calls waiting for the lock.
    PLOTVANE_NOINLINE static void wakeWaiting() noexcept;

    const void *owner_;  // null where no lock was taken
    const bool nested_;

    static inline std::atomic<const void *> owner{nullptr};
    // Calls of the owner in progress; read and written only by the owner's
    // threads, which its interpreter lock keeps one at a time.
    static inline unsigned long depth = 0;
    // Calls waiting for the lock; a wake-up missed between the owner's
    // release and its look at this count is made good by the waiter's own
    // timed wait.
    static inline std::atomic<int> waiting{0};
    // The engine calls in progress on this thread, of whichever interpreter,
    // with or without the lock.
    PLOTVANE_FAST_TLS static inline thread_local unsigned long callsOnThread = 0;
};

#endif
