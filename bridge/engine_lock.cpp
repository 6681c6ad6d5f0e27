// The engine lock's contended side: waiting interpreters sleep on the
// process lock's condition, with a timed wait, so that the owner's release
// needs no fence.
#include "engine_lock.h"

#include "process_lock.h"

namespace {

// How long a waiter sleeps before it looks at the lock again by itself.
constexpr unsigned kRecheckMilliseconds = 1;

}  // namespace

bool EngineTurn::enterContended(const void *interpreter, bool nested) noexcept {
    if (nested) {
        return false;  // nested in this thread's call of another interpreter
    }
    PyThreadState *thread = PyEval_SaveThread();
    lockProcess(ProcessLock::kEngineTurn);
    waiting.fetch_add(1, std::memory_order_relaxed);
    const void *expected = nullptr;
    while (!owner.compare_exchange_strong(expected, interpreter, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        expected = nullptr;
        waitProcess(ProcessLock::kEngineTurn, kRecheckMilliseconds);
    }
    waiting.fetch_sub(1, std::memory_order_relaxed);
    unlockProcess(ProcessLock::kEngineTurn);
    PyEval_RestoreThread(thread);
    return true;
}

void EngineTurn::wakeWaiting() noexcept {
    lockProcess(ProcessLock::kEngineTurn);
    wakeProcess(ProcessLock::kEngineTurn);
    unlockProcess(ProcessLock::kEngineTurn);
}
