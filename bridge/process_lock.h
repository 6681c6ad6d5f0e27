// The few locks that every interpreter of the process shares, for the rare
// paths on which one interpreter waits for another: loading the engine, and
// an engine call that finds engine code of another call running. They use
// the system's own primitives, one file per platform, since the C++ library
// of every Windows toolchain does not offer std::mutex. Each lock lives as
// long as the process and has a condition to wait on while it is held.
#ifndef PLOTVANE_PROCESS_LOCK_H
#define PLOTVANE_PROCESS_LOCK_H

enum class ProcessLock {
    kEngineLoad,  // loading and binding the engine, once per process
    kEngineTurn,  // the threads that wait for the engine turn
};

// Takes the lock when it is free at once; true when taken.
bool tryLockProcess(ProcessLock lock) noexcept;
// Takes the lock, waiting as long as it takes.
void lockProcess(ProcessLock lock) noexcept;
void unlockProcess(ProcessLock lock) noexcept;
// With the lock held: lets it go until the condition is signalled or the
// milliseconds have passed, then holds it again.
void waitProcess(ProcessLock lock, unsigned milliseconds) noexcept;
// Wakes every waiter of the lock's condition.
void wakeProcess(ProcessLock lock) noexcept;

#endif
