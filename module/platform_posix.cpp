// POSIX dynamic-library services: dladdr for the module's own path, dlopen
// and dlsym for the engine, errno as the error code.
#include "platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

char modulePath[kPathCapacity];

namespace {

// Copies the absolute form of path into modulePath, or leaves it empty when
// the whole path cannot be had: a truncated path would name another place.
void storeModulePath(const char *path) {
    modulePath[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    size_t pathLength = strlen(path);
    if (path[0] == '/') {
        if (pathLength < kPathCapacity) {
            memcpy(modulePath, path, pathLength + 1);
        }
        return;
    }
    char directory[kPathCapacity];
    if (getcwd(directory, sizeof directory) == nullptr) {
        return;
    }
    size_t directoryLength = strlen(directory);
    bool needsSlash = directoryLength == 0 || directory[directoryLength - 1] != '/';
    size_t total = directoryLength + (needsSlash ? 1 : 0) + pathLength;
    if (total >= kPathCapacity) {
        return;
    }
    memcpy(modulePath, directory, directoryLength);
    if (needsSlash) {
        modulePath[directoryLength] = '/';
    }
    memcpy(modulePath + directoryLength + (needsSlash ? 1 : 0), path, pathLength + 1);
}

// The attach hook: runs once when the module's shared library is mapped.
__attribute__((constructor)) void recordModulePath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&recordModulePath), &info) == 0) {
        modulePath[0] = '\0';
        return;
    }
    storeModulePath(info.dli_fname);
}

}  // namespace

int openLibrary(const char *path, LibraryHandle *library, int *errorCode) noexcept {
    errno = 0;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *errorCode = errno;
        return 0;
    }
    *library = handle;
    return 1;
}

int findSymbol(LibraryHandle library, const char *name, void **address, int *errorCode) noexcept {
    errno = 0;
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        *errorCode = errno;
        return 0;
    }
    *address = symbol;
    return 1;
}
