// The operating system's dynamic-library services, one implementation file
// per platform (platform_posix.cpp, platform_win32.cpp), chosen by the build.
// None of these call the interpreter.
#ifndef PLOTVANE_PLATFORM_H
#define PLOTVANE_PLATFORM_H

#include <stddef.h>

// kFileNameCapacity: room for a file name as the interpreter's file-system
// decoding reads it: UTF-8 on Windows, where each byte of an ANSI path may
// stand for a character of up to four bytes, the bytes elsewhere.
#ifdef _WIN32
inline constexpr size_t kPathCapacity = 260;
inline constexpr size_t kFileNameCapacity = 4 * kPathCapacity;
// A failed load reports the code of the bare-name attempt, the last one made.
inline constexpr bool kReportsAttemptBesideModule = false;
// System codes are Windows error codes (an OSError's winerror).
inline constexpr bool kCodesAreWindowsErrors = true;
// The code of an attempt that found no library of the name (ERROR_MOD_NOT_FOUND).
inline constexpr int kNoLibraryCode = 126;
#else
#include <limits.h>
inline constexpr size_t kPathCapacity = PATH_MAX;
inline constexpr size_t kFileNameCapacity = kPathCapacity;
// A failed load reports the code of the check of the file beside the module,
// the one its message names: a bare-name search has no single file to check.
inline constexpr bool kReportsAttemptBesideModule = true;
// System codes are errno values.
inline constexpr bool kCodesAreWindowsErrors = false;
// The code of an attempt that found no library of the name (ENOENT).
inline constexpr int kNoLibraryCode = 2;
#endif

// Room for the system's own words about one failure, the file name included.
inline constexpr size_t kReasonTextCapacity = kFileNameCapacity + 256;

// Full path of the module's own file, recorded by the attach hook when the
// library is mapped; the empty string when it could not be obtained whole.
extern "C" char modulePath[kPathCapacity];

using LibraryHandle = void *;

// What the system said about a failed load or look-up.
struct SystemFailure {
    int code;                           // the system's error code
    char file[kFileNameCapacity];       // the library concerned; may be a bare name
    char reason[kReasonTextCapacity];   // the system's text, naming the file
};

// Loads a library by path, or by bare name through the system's search order.
// True with the handle, or false with what the system said.
bool openLibrary(const char *path, LibraryHandle *library, SystemFailure *failure) noexcept;

// Loads fileName from the directory of the module's own file; enginePath is
// that file's path as composed from modulePath. Where modulePath cannot hold
// every character of a path (the ANSI code page of Windows), the file is
// loaded by the module's full path as the system recorded it.
bool openLibraryBesideModule(const char *enginePath, const char *fileName, LibraryHandle *library,
                             SystemFailure *failure) noexcept;

// The address of the symbol named, exported by another library of the
// process than the one that holds own (an exported address of this
// library), or null where none exports it. For the attach hook, under the
// system loader's lock: no library is loaded or unloaded meanwhile.
void *exportOfAnotherLibrary(const char *name, const void *own) noexcept;

// Looks up an exported symbol. True with its address, or false with what the
// system said, naming the library's file. Libraries are never closed.
bool findSymbol(LibraryHandle library, const char *name, void **address, SystemFailure *failure) noexcept;

#endif
