// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths.
#include "allocator.h"

#include <stdlib.h>
#include <string.h>

#ifdef PLOTVANE_FAULT_INJECTION
namespace {
long allocationsBeforeFailure = -1;
long outstandingBlocks = 0;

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
extern "C" __attribute__((visibility("default"))) void plotvaneFailAllocationsAfter(long count) {
    allocationsBeforeFailure = count;
}

// Test hook: blocks handed out and not yet freed, so that a test can see one
// block leaked by one call.
extern "C" __attribute__((visibility("default"))) long plotvaneOutstandingBlocks() {
    return outstandingBlocks;
}

namespace {
// Counts a block handed out (a change of +1) or freed (-1); null is no block.
template <typename Block>
Block *countBlock(Block *block, long change) {
    if (block != nullptr) {
        outstandingBlocks += change;
    }
    return block;
}
}  // namespace
#else
namespace {
constexpr bool allocationFails() { return false; }

template <typename Block>
constexpr Block *countBlock(Block *block, long) { return block; }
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

char *duplicateString(const char *text) noexcept {
    return allocationFails() ? nullptr : countBlock(strdup(text), +1);
}

void freeBlock(void *block) noexcept { free(countBlock(block, -1)); }
