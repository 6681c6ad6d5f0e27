// The engine's one turn: a token held exactly while engine code runs, as an
// interpreter lock is held while Python code runs. A call takes it just
// before the engine's entry point and gives it back as soon as that returns;
// each table routine that may run Python code or make Python objects gives
// it up on entry and takes it again before returning to the engine
// (RoutineCall). So no two threads ever run engine code at once, whatever
// interpreter, greenlet or module copy makes the calls, and other calls come
// in only where a routine runs, which the engine is re-entrant across. No
// interpreter owns the turn and it counts nothing: a call nested in a
// conversion takes it as any call does, and a call paused for good inside a
// routine (a greenlet never resumed) holds none.
//
// Every copy of the module in the process, of either build, meets at one
// turn: the copy loaded first exports its own (plotvaneEngineTurn_1), and
// each copy loaded later adopts it at attach (adoptEngineTurn), since they
// all drive the one engine.
#ifndef PLOTVANE_ENGINE_TURN_H
#define PLOTVANE_ENGINE_TURN_H

#include <stdint.h>

#include <atomic>

#include "compiler.h"

// The turn that the module copies share, in the layout of version 1 of the
// exported symbol: any change of layout or meaning takes a new version, and
// so a new symbol name, so that copies of two versions never share one.
struct SharedEngineTurn {
    // kHeld while engine code runs; kAsked while a waiter that has waited
    // long asks to go first: then only that waiter may take the turn.
    std::atomic<uint32_t> word;
    // Threads in the contended side, which a release must wake.
    std::atomic<uint32_t> waiting;
    // The contended side of the copy that owns the turn, whose locks its
    // waiters sleep on. Waits for the turn with the caller's interpreter lock
    // released; interruptible (nonzero): every few milliseconds runs the
    // interpreter's signal handlers, and returns 0, taking nothing, with
    // their exception raised when one fails. Otherwise waits as long as it
    // takes and returns 1, as it does whenever it took the turn.
    int (*takeContended)(int interruptible) noexcept;
    // Wakes the waiters after a release that found some.
    void (*wakeWaiting)() noexcept;
};

inline constexpr uint32_t kTurnHeld = 1;
inline constexpr uint32_t kTurnAsked = 2;

// The turn this copy uses: its own, or that of the copy loaded before it.
extern SharedEngineTurn *engineTurn;

// Called by the attach hook, under the system loader's lock, which loads
// one library at a time: adopts the turn of a copy loaded before, if any.
void adoptEngineTurn() noexcept;

// Takes the turn for a call, before the engine's entry point: true when
// taken; false, taking nothing, with the exception of a signal handler
// raised while it waited. Uncontended: one compare-and-swap.
[[nodiscard]] PLOTVANE_ALWAYS_INLINE bool takeEngineTurn() noexcept {
    uint32_t free = 0;
    SharedEngineTurn *turn = engineTurn;
    return turn->word.compare_exchange_strong(free, kTurnHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed) ||
           turn->takeContended(1) != 0;
}

// Takes the turn again on a routine's return to engine code; waits as long
// as another stretch of engine code runs.
PLOTVANE_ALWAYS_INLINE void resumeEngineTurn() noexcept {
    uint32_t free = 0;
    SharedEngineTurn *turn = engineTurn;
    if (!turn->word.compare_exchange_strong(free, kTurnHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        turn->takeContended(0);
    }
}

// Gives the turn back. The release and the look at the waiters are both
// sequentially consistent, as is a waiter's count of itself before its look
// at the turn: so either the release sees the waiter or the waiter sees the
// turn free. Uncontended: one atomic subtraction and a load.
PLOTVANE_ALWAYS_INLINE void giveEngineTurn() noexcept {
    SharedEngineTurn *turn = engineTurn;
    uint32_t was = turn->word.fetch_sub(kTurnHeld, std::memory_order_seq_cst);
    if (was != kTurnHeld || turn->waiting.load(std::memory_order_seq_cst) != 0) {
        turn->wakeWaiting();
    }
}

#endif
