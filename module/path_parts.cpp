// Path splitting and composing shared by all platforms.
#include "path_parts.h"

#include <string.h>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Copies length bytes of source into a buffer of capacity bytes, terminated.
bool copyPart(const char *source, size_t length, char *target, size_t capacity) {
    // Equality is refused too, since the terminator needs a byte of its own: a capacity of 3 takes
    // at most 2 characters. On refusal the target is left untouched.
    if (length >= capacity) {
        return false;
    }
    memcpy(target, source, length);
    target[length] = '\0';
    return true;
}

// Appends text to out at *used, keeping room for the terminator.
bool append(char *out, size_t capacity, size_t *used, const char *text, size_t length) {
    // The subtraction cannot wrap, because *used stays below capacity: it starts at 0 with a
    // capacity of at least 1, and grows only when a byte is left for the terminator. With capacity
    // 8 and 5 used, 2 more bytes fit and 3 do not.
    if (length >= capacity - *used) {
        return false;
    }
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

}  // namespace

// Cuts the path by position, so the four parts joined in order give the path back:
// "C:\dir\a.tar.gz" becomes "C:", "\dir\", "a.tar" and ".gz".
bool splitPath(const char *path, PathParts *parts) noexcept {
    parts->drive[0] = parts->directory[0] = parts->name[0] = parts->extension[0] = '\0';
    size_t length = strlen(path);
    size_t driveLength = (length >= 2 && path[1] == ':') ? 2 : 0;
    const char *rest = path + driveLength;
    size_t restLength = length - driveLength;

    size_t directoryLength = 0;
    // The directory keeps its last separator; with no separator, as in "C:a.txt", it stays empty.
    for (size_t i = 0; i < restLength; ++i) {
        if (isSeparator(rest[i])) {
            directoryLength = i + 1;
        }
    }
    const char *file = rest + directoryLength;
    size_t fileLength = restLength - directoryLength;
    const char *dot = nullptr;
    // Only the file name is scanned, so a dot in a folder name starts no extension. The last dot
    // wins, and ".profile" gives an empty name with the extension ".profile".
    for (size_t i = 0; i < fileLength; ++i) {
        if (file[i] == '.') {
            dot = file + i;
        }
    }
    size_t nameLength = dot != nullptr ? static_cast<size_t>(dot - file) : fileLength;

    bool fits = copyPart(path, driveLength, parts->drive, sizeof parts->drive) &&
                copyPart(rest, directoryLength, parts->directory, sizeof parts->directory) &&
                copyPart(file, nameLength, parts->name, sizeof parts->name) &&
                copyPart(file + nameLength, fileLength - nameLength, parts->extension,
                         sizeof parts->extension);
    if (!fits) {
        // Parts copied before the one that failed are already filled in, so all four are cleared.
        parts->drive[0] = parts->directory[0] = parts->name[0] = parts->extension[0] = '\0';
        return false;
    }
    return true;
}

bool composePath(const char *drive, const char *directory, const char *name, const char *extension,
                 char *out, size_t capacity) noexcept {
    if (capacity == 0) {
        return false;
    }
    // Written before any input is read, so out must not overlap the inputs.
    out[0] = '\0';
    size_t used = 0;
    bool fits = true;
    if (drive[0] != '\0') {
        // Only the first character of drive counts: "C" and "C:" both give "C:". The array has no
        // terminator, hence the explicit length.
        const char driveText[2] = {drive[0], ':'};
        fits = append(out, capacity, &used, driveText, 2);
    }
    size_t directoryLength = strlen(directory);
    if (fits && directoryLength > 0) {
        fits = append(out, capacity, &used, directory, directoryLength);
        // A directory ending in '/' or '\\' is kept as it is, so one from splitPath gains no
        // second separator; an empty one adds none, which keeps the path relative.
        if (fits && !isSeparator(directory[directoryLength - 1])) {
            fits = append(out, capacity, &used, "\\", 1);
        }
    }
    if (fits) {
        fits = append(out, capacity, &used, name, strlen(name));
    }
    if (fits && extension[0] != '\0') {
        if (extension[0] != '.') {
            fits = append(out, capacity, &used, ".", 1);
        }
        fits = fits && append(out, capacity, &used, extension, strlen(extension));
    }
    if (!fits) {
        // Earlier appends may have left the beginning of a path, which could name another place.
        out[0] = '\0';
        return false;
    }
    return true;
}
