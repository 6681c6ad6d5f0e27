// The C runtime's allocator linked into the module. A test build can make
// it fail on demand, to reach the routines' out-of-memory paths; that build
// and the engine check's build count the blocks they hand out and get back.
#include "allocator.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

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

namespace {

bool interpreterPoolsOff() noexcept {
    PLOTVANE_GETENV_IS_SAFE
    const char *setting = getenv("PYTHONMALLOC");
    return setting != nullptr && (strcmp(setting, "malloc") == 0 || strcmp(setting, "malloc_debug") == 0);
}


// The small blocks that one thread keeps for reuse. Plain data, so that the
// thread's copy is reached without an initialisation check; the first block
// kept arms the thread's SmallBlockRelease, which frees what is kept when
// the thread ends and closes the store, so that a block given back on the
// thread after that (by another destructor) is freed at once.
struct KeptBlocks {
    void *blocks[kKeptSmallBlocks];
    int count;
    int closed;  // 0, or kKeptSmallBlocks once the thread's release ran
    bool releaseArmed;
};

PLOTVANE_FAST_TLS thread_local KeptBlocks keptBlocks = {};

#if defined(PLOTVANE_FAULT_INJECTION) || defined(PLOTVANE_COUNT_BLOCKS)
// The small blocks kept by every thread together.
std::atomic<long> keptEverywhere{0};
void countKept(long change) { keptEverywhere.fetch_add(change, std::memory_order_relaxed); }
#else
constexpr void countKept(long) {}
#endif

struct SmallBlockRelease {
    ~SmallBlockRelease() {
        KeptBlocks &kept = keptBlocks;
        countKept(-kept.count);
        while (kept.count > 0) {
            free(kept.blocks[--kept.count]);
        }
        kept.closed = kKeptSmallBlocks;
    }
};

PLOTVANE_NOINLINE void armRelease() noexcept {
    static thread_local SmallBlockRelease release;
    (void)release;
    keptBlocks.releaseArmed = true;
}

}  // namespace

#if defined(PLOTVANE_FAULT_INJECTION) || defined(PLOTVANE_COUNT_BLOCKS)
// Hook: small blocks that all threads keep for reuse now, so that a test can
// see a thread's blocks freed when it ends.
PLOTVANE_HOOK long plotvaneKeptSmallBlocks() { return keptEverywhere.load(); }
#endif

void *allocateSmallBlock() noexcept {
    if (allocationFails()) {
        return nullptr;
    }
    KeptBlocks &kept = keptBlocks;
    void *block;
    if (kept.count > 0) {
        block = kept.blocks[--kept.count];
        countKept(-1);
    } else {
        block = malloc(kSmallBlockSize);
    }
    return countBlock(block, +1);
}

void freeSmallBlock(void *block) noexcept {
    KeptBlocks &kept = keptBlocks;
    countBlock(block, -1);
    if (kept.count + kept.closed >= kKeptSmallBlocks) {
        free(block);
        return;
    }
    if (PLOTVANE_UNLIKELY(!kept.releaseArmed)) {
        armRelease();
    }
    kept.blocks[kept.count++] = block;
    countKept(+1);
}

// Read once, when the library is loaded.
extern const bool smallBlocksOn = !interpreterPoolsOff();

