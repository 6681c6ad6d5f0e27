// One engine call at a time across the process's interpreters. The lock is
// owned by an interpreter, not a thread: the interpreter that holds it enters
// again freely (a call nested in a conversion, another of its threads that
// runs while a conversion has let go of its interpreter lock, a greenlet), so
// that within one interpreter calls behave as its own interpreter lock alone
// would have them. A call from another interpreter waits, with its own
// interpreter lock released, until no call of the owner is in progress.
#ifndef PLOTVANE_ENGINE_LOCK_H
#define PLOTVANE_ENGINE_LOCK_H

// Holds the engine for the running interpreter while it lives. Uncontended,
// entering costs one compare-and-swap and leaving one exchange.
class EngineTurn {
public:
    EngineTurn() noexcept;
    ~EngineTurn();
    EngineTurn(const EngineTurn &) = delete;
    EngineTurn &operator=(const EngineTurn &) = delete;

private:
    const void *owner_;  // null where the interpreter cannot be named: no lock taken
};

#endif
