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

#endif
