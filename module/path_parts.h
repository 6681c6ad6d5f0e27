// Splitting a path into drive, directory, file name and extension, and
// composing one from those four, as the Windows C runtime's splitter and
// composer do; the same on every platform. All writes are bounded.
#ifndef PLOTVANE_PATH_PARTS_H
#define PLOTVANE_PATH_PARTS_H

#include "platform.h"

struct PathParts {
    char drive[3];
    char directory[kPathCapacity];
    char name[kPathCapacity];
    char extension[kPathCapacity];
};

// Splits path; false when it is too long for the parts (nothing usable).
bool splitPath(const char *path, PathParts *parts) noexcept;

// Composes drive, directory, name and extension into out. False when the
// result does not fit capacity bytes; out then holds the empty string.
bool composePath(const char *drive, const char *directory, const char *name, const char *extension,
                 char *out, size_t capacity) noexcept;

#endif
