// Windows dynamic-library services: the DLL's process-attach notification
// with GetModuleFileNameA, LoadLibraryA, GetProcAddress, GetLastError.
#include "platform.h"

#include <windows.h>

char modulePath[kPathCapacity];

// The attach hook. A path that filled the whole buffer was truncated and is
// treated as not obtained, since a truncated path names another directory.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DWORD length = GetModuleFileNameA(instance, modulePath, static_cast<DWORD>(kPathCapacity));
        if (length == 0 || length >= kPathCapacity) {
            modulePath[0] = '\0';
        }
    }
    return TRUE;
}

int openLibrary(const char *path, LibraryHandle *library, int *errorCode) noexcept {
    HMODULE handle = LoadLibraryA(path);
    if (handle == nullptr) {
        *errorCode = static_cast<int>(GetLastError());
        return 0;
    }
    *library = handle;
    return 1;
}

int findSymbol(LibraryHandle library, const char *name, void **address, int *errorCode) noexcept {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr) {
        *errorCode = static_cast<int>(GetLastError());
        return 0;
    }
    *address = reinterpret_cast<void *>(symbol);
    return 1;
}
