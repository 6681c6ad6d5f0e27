// The ImportError of an engine that could not be loaded or bound.
#ifndef PLOTVANE_IMPORT_FAILURE_H
#define PLOTVANE_IMPORT_FAILURE_H

#include "engine_loader.h"

// Raises ImportError with the loader's message as its text, the module's name
// and the library's file as its name and path, and an OSError with the code
// and the system's own words as its cause. When any of that cannot be made,
// the ImportError with the message alone, or the failure met on the way.
void raiseImportFailure(const char *moduleName, const char *message, const LoadFailure &failure) noexcept;

#endif
