// Exports the path functions with plain buffers, for the tests to call.
#include <string.h>

#include "module/path_parts.h"
#include "test_export.h"

#define PROBE TEST_EXPORT

PROBE size_t probePathCapacity() { return kPathCapacity; }

// Splits path into four caller buffers of kPathCapacity bytes each.
PROBE int probeSplit(const char *path, char *drive, char *directory, char *name, char *extension) {
    PathParts parts;
    int ok = splitPath(path, &parts);
    strcpy(drive, parts.drive);
    strcpy(directory, parts.directory);
    strcpy(name, parts.name);
    strcpy(extension, parts.extension);
    return ok;
}

PROBE int probeCompose(const char *drive, const char *directory, const char *name,
                       const char *extension, char *out, size_t capacity) {
    return composePath(drive, directory, name, extension, out, capacity);
}
