// Windows dynamic-library services: the DLL's process-attach notification
// with GetModuleFileNameA (and W), LoadLibraryExW, GetProcAddress,
// GetLastError and the system's message texts.
//
// A library is loaded by full path with its own folder searched first for
// the libraries it needs. A bare name is searched for in the system's order
// less the current folder, which would let whatever folder a program was
// started in decide what code runs: the folders added with AddDllDirectory,
// the application's folder and the system folder (one LoadLibraryExW with
// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), then the Windows folder and each
// absolute PATH entry in order, by full path. Where the system predates the
// LOAD_LIBRARY_SEARCH_* flags (Windows 7 without its loader update, known by
// kernel32 lacking AddDllDirectory), a full path is loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH and the bare name's folders are all tried by
// full path, a library already loaded under that name first.
#include "platform.h"
#include "bridge/engine_turn.h"
#include "win32_library_file.h"

#include <windows.h>

#include <psapi.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

char modulePath[kPathCapacity];

namespace {

// Room for the UTF-16 form of any path that fits modulePath: a character
// outside the code page may take two units and show as one '?'.
constexpr DWORD kWidePathCapacity = 2 * kPathCapacity;

// The module's own path in UTF-16, as the system records it. The ANSI form
// in modulePath has '?' for every character outside the code page, so a
// path composed from it would name another folder.
wchar_t modulePathWide[kWidePathCapacity];

// Writes the UTF-8 form of a UTF-16 text into out, or the empty string when
// it does not fit.
void utf8FromWide(const wchar_t *text, char *out, size_t capacity) {
    int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr);
    if (written <= 0) {
        out[0] = '\0';
    }
}

// Writes the UTF-8 form of a text in the ANSI code page into out.
void utf8FromAnsi(const char *text, char *out, size_t capacity) {
    wchar_t wide[kPathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, static_cast<int>(kPathCapacity)) <= 0) {
        out[0] = '\0';
        return;
    }
    utf8FromWide(wide, out, capacity);
}

// The system's text for code in UTF-8 without the line end, or "system
// error N" when it has none.
void systemText(DWORD code, char *out, size_t capacity) {
    wchar_t wideText[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  wideText, static_cast<DWORD>(sizeof wideText / sizeof wideText[0]), nullptr);
    while (length > 0 && (wideText[length - 1] == L'\r' || wideText[length - 1] == L'\n' ||
                          wideText[length - 1] == L' ')) {
        --length;
    }
    wideText[length] = L'\0';
    utf8FromWide(wideText, out, capacity);
    if (out[0] == '\0') {
        snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(code));
    }
}

// Fills failure with code, the file (already in failure->file) and the
// system's text for the code: "file: text", or "file: note: text".
void fillWithSystemText(DWORD code, SystemFailure *failure, const char *note = nullptr) {
    failure->code = static_cast<int>(code);
    char text[3 * 512];
    systemText(code, text, sizeof text);
    snprintf(failure->reason, sizeof failure->reason, "%s: %s%s%s", failure->file, note != nullptr ? note : "",
             note != nullptr ? ": " : "", text);
}

// Fills failure with code and the loader's own words, "file: note", where
// the system's text for the code would not fit the case.
void fillWithOwnText(DWORD code, SystemFailure *failure, const char *note) {
    failure->code = static_cast<int>(code);
    snprintf(failure->reason, sizeof failure->reason, "%s: %s", failure->file, note);
}

// The UTF-16 path of fileName in the folder of the module's own file, made
// from modulePathWide as the loader makes its path from modulePath: the
// drive and folder kept, the file name replaced. False when either path was
// not obtained (the loader then uses the bare name, as modulePath says) or
// the result does not fit.
bool composeBesideModule(const char *fileName, wchar_t *out, size_t capacity) {
    size_t length = wcslen(modulePathWide);
    if (length == 0 || modulePath[0] == '\0') {
        return false;
    }
    size_t kept = length >= 2 && modulePathWide[1] == L':' ? 2 : 0;
    for (size_t i = kept; i < length; ++i) {
        if (modulePathWide[i] == L'\\' || modulePathWide[i] == L'/') {
            kept = i + 1;
        }
    }
    size_t nameLength = strlen(fileName);
    if (kept + nameLength >= capacity) {
        return false;
    }
    memcpy(out, modulePathWide, kept * sizeof(wchar_t));
    for (size_t i = 0; i < nameLength; ++i) {
        out[kept + i] = static_cast<wchar_t>(static_cast<unsigned char>(fileName[i]));  // ASCII name
    }
    out[kept + nameLength] = L'\0';
    return true;
}

// The LOAD_LIBRARY_SEARCH_* flags of a load by full path: the library's own
// folder, then the default folders, for the libraries it needs.
constexpr DWORD kOwnFolderFirst = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// Whether LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags: it does
// wherever kernel32 exports AddDllDirectory, which came with them.
bool searchFlagsKnown() {
#ifdef PLOTVANE_WITHOUT_SEARCH_FLAGS
    return false;  // a test build that plays a system without them
#endif
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether a path names its place whatever the current drive and folder are:
// a drive letter with its root ("C:\"), or two separators (a network share,
// or a "\\?\" path).
bool isAbsolute(const wchar_t *path, size_t length) {
    if (length >= 3 && path[1] == L':' && isSeparator(path[2])) {
        return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    }
    return length >= 3 && isSeparator(path[0]) && isSeparator(path[1]);
}

// Whether a name holds no folder, so that the system would search for it.
bool isBareName(const wchar_t *name) {
    for (const wchar_t *c = name; *c != L'\0'; ++c) {
        if (isSeparator(*c) || *c == L':') {
            return false;
        }
    }
    return true;
}

// A block of UTF-16 units on the process heap, freed when it leaves scope;
// get() is null when it could not be had.
class HeapText {
public:
    explicit HeapText(DWORD units)
        : text_(static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, size_t{units} * sizeof(wchar_t)))) {}
    ~HeapText() {
        if (text_ != nullptr) {
            HeapFree(GetProcessHeap(), 0, text_);
        }
    }
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;
    wchar_t *get() const { return text_; }

private:
    wchar_t *text_;
};

// What trying a library file came to: loaded, a file there and refused, or
// no library file there.
enum class Found { nothing, loaded, refused };

// Loads the library at a full path, the libraries it needs looked for in its
// own folder first. A path where no library file lies (nothing, a folder, a
// pipe, a file shorter than its headers say) is never handed to the system's
// loader.
Found loadByFullPath(const wchar_t *path, HMODULE *handle, SystemFailure *failure) {
    utf8FromWide(path, failure->file, sizeof failure->file);
    LibraryFileSizes sizes;
    LibraryFileState state = inspectLibraryFile(path, &sizes);
    char note[160];
    switch (state) {
    case LibraryFileState::missing:
        fillWithSystemText(ERROR_MOD_NOT_FOUND, failure, "no such file");
        return Found::nothing;
    case LibraryFileState::folder:
        fillWithOwnText(ERROR_BAD_EXE_FORMAT, failure, "a folder, not a library");
        return Found::nothing;
    case LibraryFileState::notOnDisk:
        fillWithOwnText(ERROR_BAD_EXE_FORMAT, failure, "a pipe or a device, not a library file");
        return Found::nothing;
    case LibraryFileState::cutShort:
        snprintf(note, sizeof note, "cut short: %llu bytes, where its headers describe %llu",
                 static_cast<unsigned long long>(sizes.actual), static_cast<unsigned long long>(sizes.described));
        fillWithOwnText(ERROR_BAD_EXE_FORMAT, failure, note);
        return Found::refused;
    case LibraryFileState::forTheLoader:
        break;
    }
    HMODULE loaded = LoadLibraryExW(path, nullptr, searchFlagsKnown() ? kOwnFolderFirst : LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loaded == nullptr) {
        // Both codes name the library file missing, but this one is there.
        DWORD code = GetLastError();
        const char *cause = code == ERROR_MOD_NOT_FOUND    ? "a library it needs is missing"
                            : code == ERROR_PROC_NOT_FOUND ? "a library it needs lacks a function it imports"
                                                           : nullptr;
        fillWithSystemText(code, failure, cause);
        return Found::refused;
    }
    *handle = loaded;
    return Found::loaded;
}

// Tries name in the folder whose path is the first length units of folder.
// A folder whose path with the name would not fit a path is passed over, as
// the system's loader cannot load from it either.
Found tryFolder(const wchar_t *folder, size_t length, const wchar_t *name, HMODULE *handle, SystemFailure *found) {
    size_t nameLength = wcslen(name);
    bool separated = length > 0 && isSeparator(folder[length - 1]);
    wchar_t path[kWidePathCapacity];
    if (length + 1 + nameLength >= kWidePathCapacity) {
        return Found::nothing;
    }
    memcpy(path, folder, length * sizeof(wchar_t));
    size_t used = length;
    if (!separated) {
        path[used++] = L'\\';
    }
    memcpy(path + used, name, (nameLength + 1) * sizeof(wchar_t));
    return loadByFullPath(path, handle, found);
}

// Tries name in the folder that a system call wrote into a buffer of
// kWidePathCapacity units, returning its length (0 when it failed).
Found tryReportedFolder(const wchar_t *folder, DWORD length, const wchar_t *name, HMODULE *handle,
                        SystemFailure *found) {
    if (length == 0 || length >= kWidePathCapacity) {
        return Found::nothing;
    }
    return tryFolder(folder, length, name, handle, found);
}

// Tries name in each absolute entry of PATH in order, up to the first
// folder that holds a library file of that name.
Found tryPathEntries(const wchar_t *name, HMODULE *handle, SystemFailure *found) {
    DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0) {
        return Found::nothing;
    }
    HeapText variable(needed);
    DWORD length = variable.get() != nullptr ? GetEnvironmentVariableW(L"PATH", variable.get(), needed) : 0;
    if (length == 0 || length >= needed) {
        return Found::nothing;
    }
    const wchar_t *end = variable.get() + length;
    for (const wchar_t *entry = variable.get(); entry < end;) {
        const wchar_t *stop = entry;
        while (stop < end && *stop != L';') {
            ++stop;
        }
        const wchar_t *first = entry;
        const wchar_t *last = stop;
        if (last - first >= 2 && *first == L'"' && last[-1] == L'"') {
            ++first;
            --last;
        }
        size_t entryLength = static_cast<size_t>(last - first);
        if (isAbsolute(first, entryLength)) {
            Found outcome = tryFolder(first, entryLength, name, handle, found);
            if (outcome != Found::nothing) {
                return outcome;
            }
        }
        entry = stop + 1;
    }
    return Found::nothing;
}

// Tries the folders that the system's default search holds, where the
// LOAD_LIBRARY_SEARCH_* flags are unknown: a library loaded under the name,
// the application's folder and the system folder.
Found tryDefaultFoldersByPath(const wchar_t *name, HMODULE *handle, SystemFailure *found) {
    if (GetModuleHandleExW(0, name, handle)) {
        return Found::loaded;
    }
    wchar_t folder[kWidePathCapacity];
    DWORD length = GetModuleFileNameW(nullptr, folder, kWidePathCapacity);
    while (length > 0 && length < kWidePathCapacity && !isSeparator(folder[length - 1])) {
        --length;
    }
    Found outcome = tryReportedFolder(folder, length, name, handle, found);
    if (outcome != Found::nothing) {
        return outcome;
    }
    return tryReportedFolder(folder, GetSystemDirectoryW(folder, kWidePathCapacity), name, handle, found);
}

// The bare-name attempt: name in the system's search order less the current
// folder; the first library file found is loaded or refused.
bool searchByName(const wchar_t *name, HMODULE *handle, SystemFailure *failure) {
    utf8FromWide(name, failure->file, sizeof failure->file);
    SystemFailure found;
    Found outcome = Found::nothing;
    if (searchFlagsKnown()) {
        HMODULE loaded = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (loaded != nullptr) {
            *handle = loaded;
            return true;
        }
        DWORD code = GetLastError();
        if (code != ERROR_MOD_NOT_FOUND) {
            fillWithSystemText(
                code, failure,
                "found in the folders added with AddDllDirectory, the application's folder or the system folder");
            return false;
        }
    } else {
        outcome = tryDefaultFoldersByPath(name, handle, &found);
    }
    if (outcome == Found::nothing) {
        wchar_t folder[kWidePathCapacity];
        outcome = tryReportedFolder(folder, GetWindowsDirectoryW(folder, kWidePathCapacity), name, handle, &found);
    }
    if (outcome == Found::nothing) {
        outcome = tryPathEntries(name, handle, &found);
    }
    if (outcome == Found::loaded) {
        return true;
    }
    if (outcome == Found::refused) {
        failure->code = found.code;
        snprintf(failure->reason, sizeof failure->reason, "%s: found at %s", failure->file, found.reason);
        memcpy(failure->file, found.file, sizeof failure->file);
        return false;
    }
    fillWithSystemText(ERROR_MOD_NOT_FOUND, failure,
                       "not in the folders added with AddDllDirectory, the application's folder, the system folders "
                       "or PATH's absolute entries (the current folder is never searched)");
    return false;
}

}  // namespace

// The attach hook, under the loader's lock. A path that filled the whole
// buffer was truncated and is treated as not obtained, since a truncated
// path names another directory.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        adoptEngineTurn();
        DWORD length = GetModuleFileNameA(instance, modulePath, static_cast<DWORD>(kPathCapacity));
        if (length == 0 || length >= kPathCapacity) {
            modulePath[0] = '\0';
        }
        DWORD wideLength = GetModuleFileNameW(instance, modulePathWide, kWidePathCapacity);
        if (wideLength == 0 || wideLength >= kWidePathCapacity) {
            modulePathWide[0] = L'\0';
        }
    }
    return TRUE;
}

void *exportOfAnotherLibrary(const char *name, const void *own) noexcept {
    HANDLE process = GetCurrentProcess();
    DWORD needed = 0;
    if (!K32EnumProcessModules(process, nullptr, 0, &needed) || needed == 0) {
        return nullptr;
    }
    // The lock held keeps the list as long as counted.
    DWORD count = needed / sizeof(HMODULE);
    HMODULE *modules = static_cast<HMODULE *>(HeapAlloc(GetProcessHeap(), 0, needed));
    if (modules == nullptr) {
        return nullptr;
    }
    void *found = nullptr;
    if (K32EnumProcessModules(process, modules, needed, &needed)) {
        for (DWORD i = 0; i < count && found == nullptr; ++i) {
            void *address = reinterpret_cast<void *>(GetProcAddress(modules[i], name));
            if (address != nullptr && address != own) {
                found = address;
            }
        }
    }
    HeapFree(GetProcessHeap(), 0, modules);
    return found;
}

bool openLibrary(const char *path, LibraryHandle *library, SystemFailure *failure) noexcept {
    wchar_t widePath[kWidePathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, static_cast<int>(kWidePathCapacity)) <= 0) {
        DWORD code = GetLastError();
        utf8FromAnsi(path, failure->file, sizeof failure->file);
        fillWithSystemText(code, failure);
        return false;
    }
    HMODULE handle = nullptr;
    if (isBareName(widePath) ? !searchByName(widePath, &handle, failure)
                             : loadByFullPath(widePath, &handle, failure) != Found::loaded) {
        return false;
    }
    *library = handle;
    return true;
}

bool openLibraryBesideModule(const char *enginePath, const char *fileName, LibraryHandle *library,
                             SystemFailure *failure) noexcept {
    wchar_t widePath[kWidePathCapacity];
    if (!composeBesideModule(fileName, widePath, kWidePathCapacity)) {
        return openLibrary(enginePath, library, failure);
    }
    HMODULE handle = nullptr;
    if (loadByFullPath(widePath, &handle, failure) != Found::loaded) {
        return false;
    }
    *library = handle;
    return true;
}

bool findSymbol(LibraryHandle library, const char *name, void **address, SystemFailure *failure) noexcept {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    // An export that is data, not code, would be jumped into at the first call.
    bool code = symbol != nullptr && isInCodeSection(reinterpret_cast<const void *>(symbol));
    if (!code) {
        DWORD error = symbol == nullptr ? GetLastError() : ERROR_PROC_NOT_FOUND;
        wchar_t widePath[kWidePathCapacity];
        DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), widePath, kWidePathCapacity);
        if (length == 0 || length >= kWidePathCapacity) {
            widePath[0] = L'\0';
        }
        utf8FromWide(widePath, failure->file, sizeof failure->file);
        if (symbol == nullptr) {
            fillWithSystemText(error, failure, name);
        } else {
            char note[96];
            snprintf(note, sizeof note, "%s: exported, but not in an executable section: data, not code", name);
            fillWithOwnText(error, failure, note);
        }
        return false;
    }
    *address = reinterpret_cast<void *>(symbol);
    return true;
}
