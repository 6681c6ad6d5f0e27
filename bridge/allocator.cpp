// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths; that build
// and the engine check's build count the blocks they hand out and get back.
#include "allocator.h"

#include <stdlib.h>
#include <string.h>

#include "compiler.h"

#define PLOTVANE_HOOK extern "C" PLOTVANE_EXPORT

#if defined(PLOTVANE_FAULT_INJECTION) || defined(PLOTVANE_COUNT_BLOCKS)
namespace {
long outstandingBlocks = 0;
long blocksHandedOut = 0;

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
PLOTVANE_HOOK long plotvaneOutstandingBlocks() { return outstandingBlocks; }

// Hook: blocks handed out since the module was loaded, freed or not.
PLOTVANE_HOOK long plotvaneBlocksHandedOut() { return blocksHandedOut; }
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

namespace {

bool interpreterPoolsOff() noexcept {
    PLOTVANE_GETENV_IS_SAFE
    const char *setting = getenv("PYTHONMALLOC");
    return setting != nullptr && (strcmp(setting, "malloc") == 0 || strcmp(setting, "malloc_debug") == 0);
}


// The small blocks that one thread keeps for reuse. Plain data, so that the
// thread's copy is reached without an initialisation check; the first block
// kept arms the thread's SmallBlockRelease, which frees what is kept when
// the thread ends.
struct KeptBlocks {
    void *blocks[kKeptSmallBlocks];
    int count;
    bool releaseArmed;
};

PLOTVANE_FAST_TLS thread_local KeptBlocks keptBlocks = {};

struct SmallBlockRelease {
    ~SmallBlockRelease() {
        while (keptBlocks.count > 0) {
            free(keptBlocks.blocks[--keptBlocks.count]);
        }
    }
};

PLOTVANE_NOINLINE void armRelease() noexcept {
    static thread_local SmallBlockRelease release;
    (void)release;
    keptBlocks.releaseArmed = true;
}

}  // namespace

void *allocateSmallBlock() noexcept {
    if (allocationFails()) {
        return nullptr;
    }
    KeptBlocks &kept = keptBlocks;
    void *block = kept.count > 0 ? kept.blocks[--kept.count] : malloc(kSmallBlockSize);
    return countBlock(block, +1);
}

void freeSmallBlock(void *block) noexcept {
    KeptBlocks &kept = keptBlocks;
    countBlock(block, -1);
    if (kept.count == kKeptSmallBlocks) {
        free(block);
        return;
    }
    if (PLOTVANE_UNLIKELY(!kept.releaseArmed)) {
        armRelease();
    }
    kept.blocks[kept.count++] = block;
}

// Read once, when the library is loaded.
extern const bool smallBlocksOn = !interpreterPoolsOff();

int keptSmallBlocks() noexcept { return keptBlocks.count; }
