// The engine turn's contended side, this copy's own turn, the symbol that
// offers it to copies loaded later, and the adoption of an earlier copy's.
// Waiters sleep on the process lock's condition with a short timed wait:
// the wait is how long a waiter may go before it asks to go first, and how
// often an interruptible one runs the interpreter's signal handlers.
#include "engine_turn.h"

#include <chrono>

#include "module/platform.h"
#include "process_lock.h"
#include "py_build.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiter sleeps before it looks at the turn again by itself.
constexpr unsigned kRecheckMilliseconds = 1;
// A waiter that waited this long asks to go first, so that takers that come
// and go all the time (the threads of another interpreter) cannot keep it
// waiting: the turn's next release hands it over to that waiter.
constexpr auto kAskAfter = std::chrono::milliseconds(1);
// How long an interruptible waiter waits between runs of the signal handlers.
constexpr auto kSignalCheckEvery = std::chrono::milliseconds(5);

int takeContendedHere(int interruptible) noexcept;
void wakeWaitingHere() noexcept;

// Statically initialised, so that it is ready before any attach hook runs.
SharedEngineTurn ownTurn{{0}, {0}, takeContendedHere, wakeWaitingHere};

// With the interpreter lock released: waits for this copy's turn and takes
// it, asking to go first once it has waited since began for long; an
// interruptible wait gives up, taking nothing, after kSignalCheckEvery.
bool waitForTurn(Clock::time_point began, bool interruptible) noexcept {
    lockProcess(ProcessLock::kEngineTurn);
    ownTurn.waiting.fetch_add(1, std::memory_order_seq_cst);
    const Clock::time_point giveUp = Clock::now() + kSignalCheckEvery;
    bool asked = false;  // whether the ask is this waiter's
    bool taken = false;
    for (;;) {
        uint32_t word = ownTurn.word.load(std::memory_order_seq_cst);
        if (word == (asked ? kTurnAsked : 0)) {
            if (ownTurn.word.compare_exchange_strong(word, kTurnHeld, std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
                taken = true;
                break;
            }
            continue;
        }
        Clock::time_point now = Clock::now();
        if (!asked && (word & kTurnAsked) == 0 && now - began >= kAskAfter) {
            asked = (ownTurn.word.fetch_or(kTurnAsked, std::memory_order_seq_cst) & kTurnAsked) == 0;
            continue;
        }
        if (interruptible && now >= giveUp) {
            break;
        }
        waitProcess(ProcessLock::kEngineTurn, kRecheckMilliseconds);
    }
    if (asked && !taken) {
        // Withdrawn while the signal handlers run, for the others waiting.
        ownTurn.word.fetch_and(~kTurnAsked, std::memory_order_seq_cst);
        wakeProcess(ProcessLock::kEngineTurn);
    }
    ownTurn.waiting.fetch_sub(1, std::memory_order_seq_cst);
    unlockProcess(ProcessLock::kEngineTurn);
    return taken;
}

int takeContendedHere(int interruptible) noexcept {
    const Clock::time_point began = Clock::now();
    for (;;) {
        PyThreadState *thread = PyEval_SaveThread();
        bool taken = waitForTurn(began, interruptible != 0);
        PyEval_RestoreThread(thread);
        if (taken) {
            return 1;
        }
        if (PyErr_CheckSignals() != 0) {
            return 0;
        }
    }
}

void wakeWaitingHere() noexcept {
    lockProcess(ProcessLock::kEngineTurn);
    wakeProcess(ProcessLock::kEngineTurn);
    unlockProcess(ProcessLock::kEngineTurn);
}

// The exported name of version 1's symbol, and its type.
constexpr const char kTurnSymbol[] = "plotvaneEngineTurn_1";
using TurnOffer = void *(*)();

}  // namespace

SharedEngineTurn *engineTurn = &ownTurn;

// The turn this copy uses, for the copies loaded after it: a
// SharedEngineTurn in version 1's layout.
extern "C" PLOTVANE_EXPORT void *plotvaneEngineTurn_1() { return engineTurn; }

void adoptEngineTurn() noexcept {
    void *offer = exportOfAnotherLibrary(kTurnSymbol, reinterpret_cast<void *>(&plotvaneEngineTurn_1));
    if (offer != nullptr) {
        engineTurn = static_cast<SharedEngineTurn *>(reinterpret_cast<TurnOffer>(offer)());
    }
}
