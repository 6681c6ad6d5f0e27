// The module's own allocator: every string and array handed to the engine
// comes from here and goes back here through the table's free routines.
#ifndef PLOTVANE_ALLOCATOR_H
#define PLOTVANE_ALLOCATOR_H

#include <stddef.h>

void *allocateBlock(size_t size) noexcept;
// Grows or shrinks a block (null: a new one); null on failure, the block
// then left as it was.
void *reallocateBlock(void *block, size_t size) noexcept;
void freeBlock(void *block) noexcept;

// Whether the small blocks below are used at all: not in a process whose
// interpreter runs without its own pools for a memory checker
// (PYTHONMALLOC=malloc or malloc_debug), where every block is to be its
// own, of its own size, as a checker reports it. Fixed when the module is
// loaded, before any block is handed out.
extern const bool smallBlocksOn;
inline bool smallBlocksUsed() noexcept { return smallBlocksOn; }

// Blocks of kSmallBlockSize bytes for short texts, reused: each thread keeps
// the last few given back on it (up to kKeptSmallBlocks) for its next
// hand-outs, and frees them when it ends. A block may be given back on any
// thread. Counted and made to fail by the test builds at every hand-out and
// give-back, as the blocks above are.
constexpr size_t kSmallBlockSize = 64;
constexpr int kKeptSmallBlocks = 8;
void *allocateSmallBlock() noexcept;
void freeSmallBlock(void *block) noexcept;

#endif
