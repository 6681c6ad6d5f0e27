// The engine loader: the copy beside the module first, then the system's
// search order; the library is never unloaded.
#include "engine_loader.h"

#include <stdio.h>
#include <string.h>

#include "path_parts.h"

namespace {

constexpr const char kEngineFileName[] = "plotvane.dll";
constexpr const char kEntryPointName[] = "runMethod";

// The engine's path in the module's directory, or the bare file name when the
// module's path is empty. False when the composed path would not fit.
bool composeEnginePath(char *enginePath, size_t capacity) {
    PathParts parts;
    if (!splitPath(modulePath, &parts)) {
        enginePath[0] = '\0';
        return false;
    }
    return composePath(parts.drive, parts.directory, kEngineFileName, "", enginePath, capacity);
}

// Appends one attempt's reason to the failure's, after where it was made
// and a "; " when there is one already; text that does not fit is cut.
void addReason(LoadFailure *failure, const char *where, const SystemFailure &attempt) {
    size_t used = strlen(failure->reason);
    snprintf(failure->reason + used, sizeof failure->reason - used, "%s%s%s", used > 0 ? "; " : "",
             where, attempt.reason);
}

constexpr const char kBesideModule[] = "beside the module: ";
constexpr const char kOnSearchPath[] = "on the library search path: ";

// Makes the attempt the one the failure is about: its code and its file.
void takeCodeAndFile(LoadFailure *failure, const SystemFailure &attempt) {
    failure->code = attempt.code;
    snprintf(failure->file, sizeof failure->file, "%s", attempt.file);
}

}  // namespace

EngineEntry loadEngine(char *message, size_t capacity, LoadFailure *failure) noexcept {
    *failure = LoadFailure{};
    char enginePath[kPathCapacity];
    bool composed = composeEnginePath(enginePath, sizeof enginePath);

    LibraryHandle library = nullptr;
    SystemFailure attempt;
    bool loaded = composed && openLibraryBesideModule(enginePath, kEngineFileName, &library, &attempt);
    if (!loaded) {
        if (composed) {
            addReason(failure, kBesideModule, attempt);
            takeCodeAndFile(failure, attempt);
        }
        loaded = openLibrary(kEngineFileName, &library, &attempt);
    }
    if (!loaded) {
        addReason(failure, kOnSearchPath, attempt);
        // A library found on the search path and refused (a library it needs
        // missing) is what the cause tells, not the missing file beside.
        bool searchWentFurther = composed && failure->code == kNoLibraryCode && attempt.code != kNoLibraryCode;
        if (!composed) {
            takeCodeAndFile(failure, attempt);
            if (kReportsAttemptBesideModule) {
                failure->code = kNoLibraryCode;  // the message's code of a search with no file to check
            }
            searchWentFurther = attempt.code != failure->code;
        } else if (!kReportsAttemptBesideModule) {
            failure->code = attempt.code;
        }
        failure->causeCode = searchWentFurther ? attempt.code : failure->code;
        // A composed path too long for its buffer was never tried: only the bare
        // name was, so that is the one reported.
        const char *shown = composed ? enginePath : kEngineFileName;
        snprintf(message, capacity, "Error loading \"%s\" [error code = %d]\n", shown, failure->code);
        return nullptr;
    }

    void *address = nullptr;
    if (!findSymbol(library, kEntryPointName, &address, &attempt)) {
        // Only the look-up is to blame: an attempt that failed before it is forgotten.
        *failure = LoadFailure{};
        addReason(failure, "", attempt);
        takeCodeAndFile(failure, attempt);
        failure->causeCode = failure->code;
        snprintf(message, capacity, "Error binding to \"%s\" in \"%s\" [error code = %d]\n",
                 kEntryPointName, kEngineFileName, failure->code);
        return nullptr;
    }
    return reinterpret_cast<EngineEntry>(address);
}
