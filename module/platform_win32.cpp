// Windows dynamic-library services: the DLL's process-attach notification
// with GetModuleFileNameA (and W), LoadLibraryA (and W for the copy beside
// the module), GetProcAddress, GetLastError and the system's message texts.
#include "platform.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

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

// Fills failure with code, the file (already in failure->file) and the
// system's text for the code, in UTF-8 without the line end: "file: text",
// or "file: symbol: text" for a look-up.
void describe(DWORD code, SystemFailure *failure, const char *symbol = nullptr) {
    failure->code = static_cast<int>(code);
    wchar_t wideText[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  wideText, static_cast<DWORD>(sizeof wideText / sizeof wideText[0]), nullptr);
    while (length > 0 && (wideText[length - 1] == L'\r' || wideText[length - 1] == L'\n' ||
                          wideText[length - 1] == L' ')) {
        --length;
    }
    wideText[length] = L'\0';
    char text[3 * 512];
    utf8FromWide(wideText, text, sizeof text);
    if (text[0] == '\0') {
        snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
    }
    snprintf(failure->reason, sizeof failure->reason, "%s: %s%s%s", failure->file, symbol != nullptr ? symbol : "",
             symbol != nullptr ? ": " : "", text);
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

}  // namespace

// The attach hook. A path that filled the whole buffer was truncated and is
// treated as not obtained, since a truncated path names another directory.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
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

bool openLibrary(const char *path, LibraryHandle *library, SystemFailure *failure) noexcept {
    HMODULE handle = LoadLibraryA(path);
    if (handle == nullptr) {
        DWORD code = GetLastError();
        utf8FromAnsi(path, failure->file, sizeof failure->file);
        describe(code, failure);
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
    HMODULE handle = LoadLibraryW(widePath);
    if (handle == nullptr) {
        DWORD code = GetLastError();
        utf8FromWide(widePath, failure->file, sizeof failure->file);
        describe(code, failure);
        return false;
    }
    *library = handle;
    return true;
}

bool findSymbol(LibraryHandle library, const char *name, void **address, SystemFailure *failure) noexcept {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr) {
        DWORD code = GetLastError();
        wchar_t widePath[kWidePathCapacity];
        DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), widePath, kWidePathCapacity);
        if (length == 0 || length >= kWidePathCapacity) {
            widePath[0] = L'\0';
        }
        utf8FromWide(widePath, failure->file, sizeof failure->file);
        describe(code, failure, name);
        return false;
    }
    *address = reinterpret_cast<void *>(symbol);
    return true;
}
