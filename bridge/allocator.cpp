// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths.
#include "allocator.h"

#include <stdlib.h>
#include <string.h>

#ifdef PLOTVANE_FAULT_INJECTION
// The hooks are exported for ctypes: dllexport in a Windows DLL, where
// visibility means nothing, default visibility elsewhere.
#ifdef _WIN32
#define PLOTVANE_TEST_HOOK extern "C" __declspec(dllexport)
#else
#define PLOTVANE_TEST_HOOK extern "C" __attribute__((visibility("default")))
#endif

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
PLOTVANE_TEST_HOOK void plotvaneFailAllocationsAfter(long count) {
    allocationsBeforeFailure = count;
}

// Test hook: blocks handed out and not yet freed, so that a test can see one
// block leaked by one call.
PLOTVANE_TEST_HOOK long plotvaneOutstandingBlocks() {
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

char *duplicateString(const char *text) noexcept {
    return allocationFails() ? nullptr : countBlock(strdup(text), +1);
}

void freeBlock(void *block) noexcept { free(countBlock(block, -1)); }
