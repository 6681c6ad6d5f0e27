// Checks of a Windows library read from its PE headers: of the file before
// the system maps it, and of an exported address after it was loaded.
#ifndef PLOTVANE_WIN32_LIBRARY_FILE_H
#define PLOTVANE_WIN32_LIBRARY_FILE_H

#include <stdint.h>

// What lies at a path where a library is looked for.
enum class LibraryFileState {
    missing,       // nothing of that name
    folder,        // a folder
    notOnDisk,     // a pipe or a device, whose reading could block
    cutShort,      // shorter than its own headers say it is
    forTheLoader,  // a file on a disk, for the system's loader to judge
};

// The sizes behind a cutShort verdict.
struct LibraryFileSizes {
    uint64_t actual;     // bytes in the file
    uint64_t described;  // bytes its headers and sections take
};

// Looks at the file at path without mapping it.
LibraryFileState inspectLibraryFile(const wchar_t *path, LibraryFileSizes *sizes) noexcept;

// Whether address lies in an executable section of the loaded image that
// holds it; false for an address in no loaded image.
bool isInCodeSection(const void *address) noexcept;

#endif
