// The engine lock: the owning interpreter and its count of calls in
// progress, and a condition that waiting interpreters sleep on.
#include "engine_lock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "compiler.h"
#include "py_build.h"

namespace {

struct EngineLock {
    std::atomic<const void *> owner{nullptr};
    // Calls of the owner in progress; read and written only by the owner's
    // threads, which its interpreter lock keeps one at a time.
    unsigned long depth = 0;
    std::atomic<int> waiting{0};
    std::mutex mutex;
    std::condition_variable released;
};

// The engine calls in progress on this thread, of whichever interpreter.
// While there is one, the lock is held for it, so that a call made on the
// same thread from another interpreter (code run in a subinterpreter from
// inside a conversion) is nested in it and enters at once.
PLOTVANE_FAST_TLS thread_local unsigned long callsOnThread = 0;

// Never destroyed: a call may end while the process exits.
EngineLock &engineLock() noexcept {
    static EngineLock *lock = new EngineLock;
    return *lock;
}

// Takes the lock for interpreter when it is free; true when taken.
bool tryTake(EngineLock &lock, const void *interpreter) noexcept {
    const void *expected = nullptr;
    return lock.owner.compare_exchange_strong(expected, interpreter, std::memory_order_seq_cst);
}

// Waits, with the interpreter lock released, until the engine lock is free
// and taken for interpreter.
void waitForTurn(EngineLock &lock, const void *interpreter) noexcept {
    PyThreadState *thread = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> guard(lock.mutex);
        lock.waiting.fetch_add(1, std::memory_order_seq_cst);
        while (!tryTake(lock, interpreter)) {
            lock.released.wait(guard);
        }
        lock.waiting.fetch_sub(1, std::memory_order_seq_cst);
    }
    PyEval_RestoreThread(thread);
}

}  // namespace

EngineTurn::EngineTurn() noexcept : owner_(currentInterpreter()) {
    if (owner_ == nullptr) {
        return;
    }
    EngineLock &lock = engineLock();
    if (lock.owner.load(std::memory_order_relaxed) != owner_) {
        if (callsOnThread > 0) {
            owner_ = nullptr;  // nested in this thread's call of another interpreter
            return;
        }
        if (!tryTake(lock, owner_)) {
            waitForTurn(lock, owner_);
        }
    }
    ++lock.depth;
    ++callsOnThread;
}

EngineTurn::~EngineTurn() {
    if (owner_ == nullptr) {
        return;
    }
    --callsOnThread;
    EngineLock &lock = engineLock();
    if (--lock.depth > 0) {
        return;
    }
    lock.owner.exchange(nullptr, std::memory_order_seq_cst);
    if (lock.waiting.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<std::mutex> guard(lock.mutex);
        lock.released.notify_all();
    }
}
