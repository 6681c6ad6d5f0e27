// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths.
#include "allocator.h"

#include <stdlib.h>
#include <string.h>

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
extern "C" __attribute__((visibility("default"))) void plotvaneFailAllocationsAfter(long count) {
    allocationsBeforeFailure = count;
}
#else
namespace {
constexpr bool allocationFails() { return false; }
}  // namespace
#endif

void *allocateBlock(size_t size) noexcept {
    return allocationFails() ? nullptr : malloc(size);
}

char *duplicateString(const char *text) noexcept {
    return allocationFails() ? nullptr : strdup(text);
}

void freeBlock(void *block) noexcept { free(block); }
