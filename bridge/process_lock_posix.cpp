// The process's shared locks on POSIX systems: std::mutex and its condition.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "process_lock.h"

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable condition;
};

// Made when the library is loaded and never destroyed, since a call may
// still wait while the process exits.
union Slot {
    Shared shared;
    Slot() : shared() {}
    ~Slot() {}
};

Slot slots[2];

Shared &shared(ProcessLock lock) noexcept { return slots[static_cast<int>(lock)].shared; }

}  // namespace

bool tryLockProcess(ProcessLock lock) noexcept { return shared(lock).mutex.try_lock(); }

void lockProcess(ProcessLock lock) noexcept { shared(lock).mutex.lock(); }

void unlockProcess(ProcessLock lock) noexcept { shared(lock).mutex.unlock(); }

void waitProcess(ProcessLock lock, unsigned milliseconds) noexcept {
    Shared &held = shared(lock);
    std::unique_lock<std::mutex> guard(held.mutex, std::adopt_lock);
    held.condition.wait_for(guard, std::chrono::milliseconds(milliseconds));
    guard.release();  // still held, by the caller
}

void wakeProcess(ProcessLock lock) noexcept { shared(lock).condition.notify_all(); }
