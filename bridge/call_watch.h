// The engine check's view of each engine call, in the block-counting build
// only: the entry point bound there runs the engine with a table of routines
// that note what the engine does with them, and after each call writes what
// it did wrong, for the check to read through the hooks.
#ifndef PLOTVANE_CALL_WATCH_H
#define PLOTVANE_CALL_WATCH_H

#include <plotvane/engine_contract.h>

#ifdef PLOTVANE_COUNT_BLOCKS
// Keeps entry and returns the entry point to bind in its place.
EngineEntry watchedEntry(EngineEntry entry) noexcept;
#else
// Every other build binds the engine's own entry point.
constexpr EngineEntry watchedEntry(EngineEntry entry) noexcept { return entry; }
#endif

#endif
