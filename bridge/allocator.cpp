// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths; that build
// and the engine check's build count the blocks they hand out and get back.
#include "allocator.h"

#include <stdlib.h>

#include <atomic>

#include "compiler.h"

#define PLOTVANE_HOOK extern "C" PLOTVANE_EXPORT

#if defined(PLOTVANE_FAULT_INJECTION) || defined(PLOTVANE_COUNT_BLOCKS)
namespace {
// Atomic: the routines that hand blocks out run outside the engine turn,
// in the threads of any interpreter at once.
std::atomic<long> outstandingBlocks{0};
std::atomic<long> blocksHandedOut{0};

// Counts a block handed out (a change of +1) or freed (-1); null is no block.
template <typename Block>
Block *countBlock(Block *block, long change) {
    if (block != nullptr) {
        outstandingBlocks += change;
        if (change > 0) {
            ++blocksHandedOut;
        }
    }
    return block;
}
}  // namespace

// Hook: blocks handed out and not yet freed, so that a test can see one
// block leaked by one call.
PLOTVANE_HOOK long plotvaneOutstandingBlocks() { return outstandingBlocks.load(); }

// Hook: blocks handed out since the module was loaded, freed or not.
PLOTVANE_HOOK long plotvaneBlocksHandedOut() { return blocksHandedOut.load(); }
#else
namespace {
template <typename Block>
constexpr Block *countBlock(Block *block, long) { return block; }
}  // namespace
#endif

#ifdef PLOTVANE_FAULT_INJECTION
namespace {
long allocationsBeforeFailure = -1;

bool allocationFails() {
    if (allocationsBeforeFailure < 0) {
        return false;
    }
    if (allocationsBeforeFailure == 0) {
        return true;
    }
    --allocationsBeforeFailure;
    return false;
}
}  // namespace

// Test hook: let count more allocations succeed, then fail every one; a
// negative count turns failures off.
PLOTVANE_HOOK void plotvaneFailAllocationsAfter(long count) { allocationsBeforeFailure = count; }
#else
namespace {
constexpr bool allocationFails() { return false; }
}  // namespace
#endif

void *allocateBlock(size_t size) noexcept {
    return allocationFails() ? nullptr : countBlock(malloc(size), +1);
}

void *reallocateBlock(void *block, size_t size) noexcept {
    if (allocationFails()) {
        return nullptr;
    }
    void *moved = realloc(block, size);
    return block == nullptr ? countBlock(moved, +1) : moved;
}

void freeBlock(void *block) noexcept { free(countBlock(block, -1)); }
