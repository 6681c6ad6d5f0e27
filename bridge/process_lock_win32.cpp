// The process's shared locks on Windows: slim reader/writer locks taken
// exclusively, and condition variables, both initialised statically.
#include <windows.h>

#include "process_lock.h"

namespace {

SRWLOCK locks[] = {SRWLOCK_INIT, SRWLOCK_INIT};
CONDITION_VARIABLE conditions[] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};

}  // namespace

bool tryLockProcess(ProcessLock lock) noexcept {
    return TryAcquireSRWLockExclusive(&locks[static_cast<int>(lock)]) != 0;
}

void lockProcess(ProcessLock lock) noexcept { AcquireSRWLockExclusive(&locks[static_cast<int>(lock)]); }

void unlockProcess(ProcessLock lock) noexcept { ReleaseSRWLockExclusive(&locks[static_cast<int>(lock)]); }

void waitProcess(ProcessLock lock, unsigned milliseconds) noexcept {
    int which = static_cast<int>(lock);
    SleepConditionVariableSRW(&conditions[which], &locks[which], milliseconds, 0);
}

void wakeProcess(ProcessLock lock) noexcept { WakeAllConditionVariable(&conditions[static_cast<int>(lock)]); }
