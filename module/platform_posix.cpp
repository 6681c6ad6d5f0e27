// POSIX dynamic-library services: dladdr for the module's own path, dlopen
// and dlsym for the engine. dlopen sets no errno, so a failed load's code is
// the errno of opening the file itself: ENOENT (2) when there is no such
// file, EISDIR (21) for a folder, and ENOEXEC (8) for a file that is there
// but that the dynamic loader refused (not a library, another architecture,
// a library it needs missing, a symbol unresolved: dlerror's text says
// which). A bare name found on the search path and refused has ENOEXEC
// too, one not found ENOENT. A file named by path is checked before the dynamic loader maps it:
// one that is not a regular file (a named pipe, whose opening would wait for
// a writer; a device) or that is shorter than its ELF headers claim (a copy
// cut short, whose mapping would fault past its end) is refused with
// ENOEXEC, as the loader refuses what it cannot load. A missing symbol's code is ENOSYS (38 on Linux): the
// engine does not implement its entry point; so is a symbol whose address
// lies in no executable loadable segment (data, whatever the symbol's type),
// as the program headers of the loaded libraries tell.
#include "platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/engine_turn.h"
#include "elf_extent.h"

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

// The attach hook: runs once when the module's shared library is mapped,
// under the dynamic loader's lock.
__attribute__((constructor)) void recordModulePath() {
    adoptEngineTurn();
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&recordModulePath), &info) == 0) {
        modulePath[0] = '\0';
        return;
    }
    storeModulePath(info.dli_fname);
}

// Copies text (null counts as empty) into a buffer of capacity bytes, cut
// to fit and always terminated.
void copyText(const char *text, char *out, size_t capacity) {
    size_t length = text != nullptr ? strnlen(text, capacity - 1) : 0;
    memcpy(out, text != nullptr ? text : "", length);
    out[length] = '\0';
}

// Writes the dynamic loader's text about file, which most often begins with
// the file's name; when it does not (a library that file needs is missing),
// the name is put in front, so that every reason says which file it is about.
void fillWithLoaderText(const char *file, const char *text, SystemFailure *failure) {
    copyText(file, failure->file, sizeof failure->file);
    text = text != nullptr ? text : "unknown failure";
    size_t length = strlen(file);
    bool named = strncmp(text, file, length) == 0 && text[length] == ':';
    // A reason longer than the buffer is cut; the buffer is always terminated.
    int written = snprintf(failure->reason, sizeof failure->reason, "%s%s%s", named ? "" : file,
                           named ? "" : ": ", text);
    if (written < 0) {
        copyText(text, failure->reason, sizeof failure->reason);
    }
}

// The errno of opening path for reading, EISDIR for a folder, and ENOEXEC
// when the file opens: the dynamic loader then refused what it read.
int fileCheckCode(const char *path) {
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    struct stat status;
    bool folder = fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
    close(descriptor);
    return folder ? EISDIR : ENOEXEC;
}

// Writes a refusal of file, with ENOEXEC and the reason given.
void refuse(const char *file, const char *reason, SystemFailure *failure) {
    fillWithLoaderText(file, reason, failure);
    failure->code = ENOEXEC;
}

// False, with the refusal, for a file that must not be handed to the dynamic
// loader: not a regular file, or shorter than its ELF headers claim. True for
// any other, and for one that cannot be opened or read: the loader then
// reports that in its own words.
bool fileMayBeMapped(const char *path, SystemFailure *failure) {
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return true;
    }
    struct stat status;
    bool mayBeMapped = true;
    if (fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode)) {
        uint64_t needed = 0;
        if (!S_ISREG(status.st_mode)) {
            refuse(path, "not a regular file", failure);
            mayBeMapped = false;
        } else if (elfExtent(descriptor, static_cast<uint64_t>(status.st_size), &needed) == ElfExtent::kTooShort) {
            char reason[96];
            snprintf(reason, sizeof reason, "file too short: %" PRIu64 " bytes, its headers claim %" PRIu64,
                     static_cast<uint64_t>(status.st_size), needed);
            refuse(path, reason, failure);
            mayBeMapped = false;
        }
    }
    close(descriptor);
    return mayBeMapped;
}

// What a search of the loaded objects' segments found for an address.
struct SegmentSearch {
    uintptr_t address;
    bool found;       // the address lies in a loadable segment of some object
    bool executable;  // and that segment is mapped with execute permission
};

// dl_iterate_phdr's visit of one loaded object: stops at the loadable
// segment that holds the address.
int visitSegments(struct dl_phdr_info *object, size_t, void *data) {
    auto *search = static_cast<SegmentSearch *>(data);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        uintptr_t start = static_cast<uintptr_t>(object->dlpi_addr + segment.p_vaddr);
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->found = true;
            search->executable = (segment.p_flags & PF_X) != 0;
            return 1;
        }
    }
    return 0;
}

// True when address lies in a loadable segment mapped executable: code,
// whatever type the symbol has (an assembler's bare label has none). Data,
// even a symbol typed as a function in a data section, is refused, as is an
// address outside every loaded object (an absolute symbol).
bool liesInCode(void *address) {
    SegmentSearch search{reinterpret_cast<uintptr_t>(address), false, false};
    dl_iterate_phdr(visitSegments, &search);
    return search.found && search.executable;
}

// The code of a failed bare-name load: ENOENT when the search found no file
// of the name (the loader's text is then about that name), ENOEXEC when it
// found one and refused it (a library it needs missing, a symbol unresolved).
int searchCode(const char *name, const char *text) {
    static const char kNotFound[] = ": cannot open shared object file";
    size_t length = strlen(name);
    bool notFound = text == nullptr ||
                    (strncmp(text, name, length) == 0 && strncmp(text + length, kNotFound, sizeof kNotFound - 1) == 0);
    return notFound ? ENOENT : ENOEXEC;
}

// The file a loaded library came from, as the dynamic loader names it.
const char *libraryFile(LibraryHandle library) {
    struct link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return nullptr;
    }
    return map->l_name;
}

}  // namespace

void *exportOfAnotherLibrary(const char *name, const void *own) noexcept {
    Dl_info info;
    struct link_map *self = nullptr;
    if (dladdr1(own, &info, reinterpret_cast<void **>(&self), RTLD_DL_LINKMAP) == 0 || self == nullptr) {
        return nullptr;
    }
    // The loaded libraries, in load order; the lock held keeps the list as it is.
    struct link_map *map = self;
    while (map->l_prev != nullptr) {
        map = map->l_prev;
    }
    for (; map != nullptr; map = map->l_next) {
        if (map == self || map->l_name == nullptr || map->l_name[0] == '\0') {
            continue;  // this library, or the program, whose name is empty
        }
        void *library = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) {
            continue;
        }
        void *address = dlsym(library, name);
        dlclose(library);  // the reference that this look took; the library stays
        if (address != nullptr && address != own) {
            return address;
        }
    }
    return nullptr;
}

bool openLibrary(const char *path, LibraryHandle *library, SystemFailure *failure) noexcept {
    if (strchr(path, '/') != nullptr && !fileMayBeMapped(path, failure)) {
        return false;
    }
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        fillWithLoaderText(path, text, failure);
        failure->code = strchr(path, '/') != nullptr ? fileCheckCode(path) : searchCode(path, text);
        return false;
    }
    *library = handle;
    return true;
}

bool openLibraryBesideModule(const char *enginePath, const char *, LibraryHandle *library,
                             SystemFailure *failure) noexcept {
    return openLibrary(enginePath, library, failure);
}

bool findSymbol(LibraryHandle library, const char *name, void **address, SystemFailure *failure) noexcept {
    dlerror();  // forgets an earlier failure's text
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        char text[kReasonTextCapacity];
        copyText(dlerror(), text, sizeof text);  // before dlinfo, which clears it
        const char *file = libraryFile(library);
        fillWithLoaderText(file != nullptr ? file : "", text, failure);
        failure->code = ENOSYS;
        return false;
    }
    if (!liesInCode(symbol)) {
        const char *file = libraryFile(library);
        char text[128];
        snprintf(text, sizeof text, "%s is not a function: it lies in no executable segment of a loaded library",
                 name);
        fillWithLoaderText(file != nullptr ? file : "", text, failure);
        failure->code = ENOSYS;
        return false;
    }
    *address = symbol;
    return true;
}
