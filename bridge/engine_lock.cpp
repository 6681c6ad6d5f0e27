// The engine lock's contended side: a condition that waiting interpreters
// sleep on, with a timed wait, so that the owner's release needs no fence.
#include "engine_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Waiting {
    std::mutex mutex;
    std::condition_variable released;
};

// Never destroyed: a call may end while the process exits.
Waiting &waitingRoom() noexcept {
    static Waiting *room = new Waiting;
    return *room;
}

// How long a waiter sleeps before it looks at the lock again by itself.
constexpr std::chrono::milliseconds kRecheck{1};

}  // namespace

bool EngineTurn::enterContended() noexcept {
    if (callsOnThread > 0) {
        return false;  // nested in this thread's call of another interpreter
    }
    Waiting &room = waitingRoom();
    PyThreadState *thread = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> guard(room.mutex);
        waiting.fetch_add(1, std::memory_order_relaxed);
        const void *expected = nullptr;
        while (!owner.compare_exchange_strong(expected, owner_, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            expected = nullptr;
            room.released.wait_for(guard, kRecheck);
        }
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    PyEval_RestoreThread(thread);
    return true;
}

void EngineTurn::wakeWaiting() noexcept {
    Waiting &room = waitingRoom();
    std::lock_guard<std::mutex> guard(room.mutex);
    room.released.notify_all();
}
