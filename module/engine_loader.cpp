// The engine loader: the copy beside the module first, then the system's
// search order; the library is never unloaded.
#include "engine_loader.h"

#include <stdio.h>
#include <string.h>

#include "path_parts.h"

namespace {

constexpr const char kEngineBaseName[] = "plotvane";
constexpr const char kEngineExtension[] = "dll";
constexpr const char kEngineFileName[] = "plotvane.dll";
constexpr const char kEntryPointName[] = "runMethod";

// The engine's path in the module's directory, or the bare file name when the
// module's path is empty. Returns 0 when the composed path would not fit.
int composeEnginePath(char *enginePath, size_t capacity) {
    PathParts parts;
    if (!splitPath(modulePath, &parts)) {
        enginePath[0] = '\0';
        return 0;
    }
    return composePath(parts.drive, parts.directory, kEngineBaseName, kEngineExtension,
                       enginePath, capacity);
}

}  // namespace

EngineEntry loadEngine(char *message, size_t capacity) noexcept {
    char enginePath[kPathCapacity];
    bool composed = composeEnginePath(enginePath, sizeof enginePath) == 1;

    LibraryHandle library = nullptr;
    int errorCode = 0;
    bool loaded = composed && openLibrary(enginePath, &library, &errorCode) == 1;
    if (!loaded) {
        loaded = openLibrary(kEngineFileName, &library, &errorCode) == 1;
    }
    if (!loaded) {
        // A composed path too long for its buffer was never tried: only the bare
        // name was, so that is the one reported.
        const char *shown = composed ? enginePath : kEngineFileName;
        snprintf(message, capacity, "Error loading \"%s\" [error code = %d]\n", shown, errorCode);
        return nullptr;
    }

    void *address = nullptr;
    if (!findSymbol(library, kEntryPointName, &address, &errorCode)) {
        snprintf(message, capacity, "Error binding to \"%s\" in \"%s\" [error code = %d]\n",
                 kEntryPointName, kEngineFileName, errorCode);
        return nullptr;
    }
    return reinterpret_cast<EngineEntry>(address);
}
