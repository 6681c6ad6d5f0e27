// The operating system's dynamic-library services, one implementation file
// per platform (platform_posix.cpp, platform_win32.cpp), chosen by the build.
// None of these call the interpreter.
#ifndef PLOTVANE_PLATFORM_H
#define PLOTVANE_PLATFORM_H

#include <stddef.h>

#ifdef _WIN32
inline constexpr size_t kPathCapacity = 260;
#else
#include <limits.h>
inline constexpr size_t kPathCapacity = PATH_MAX;
#endif

// Full path of the module's own file, recorded by the attach hook when the
// library is mapped; the empty string when it could not be obtained whole.
extern "C" char modulePath[kPathCapacity];

using LibraryHandle = void *;

// Loads a library by path, or by bare name through the system's search order.
// Returns 1 with the handle, or 0 with the system's error code of the attempt.
int openLibrary(const char *path, LibraryHandle *library, int *errorCode) noexcept;

// Looks up an exported symbol. Returns 1 with its address, or 0 with the
// system's error code of the look-up. Libraries are never closed.
int findSymbol(LibraryHandle library, const char *name, void **address, int *errorCode) noexcept;

#endif
