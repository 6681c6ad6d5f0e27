// Reads a library's PE headers from its file, through a handle opened for
// reading only, and from its mapped image, through the address the system
// gives for a loaded module.
#include "win32_library_file.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

namespace {

// The PE format's own limit on the number of sections.
constexpr WORD kMostSections = 96;

// Closes a file handle when it leaves scope.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// What reading a span of a file came to.
enum class Span { read, pastTheEnd, unreadable };

// Reads size bytes at offset of a file of fileSize bytes.
Span readAt(HANDLE file, uint64_t fileSize, uint64_t offset, void *out, DWORD size) {
    if (offset > fileSize || size > fileSize - offset) {
        return Span::pastTheEnd;
    }
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file, out, size, &read, &position) && read == size ? Span::read : Span::unreadable;
}

// What a PE file's headers tell of its size.
enum class HeaderSize { described, pastTheEnd, notAnImage };

// What the headers tell when a span of them was not read.
HeaderSize unreadHeaders(Span span) {
    return span == Span::pastTheEnd ? HeaderSize::pastTheEnd : HeaderSize::notAnImage;
}

// The bytes a PE file's headers and sections take, from its headers, in
// *described. pastTheEnd when a header after the first lies past the end,
// *described then where that header ends; notAnImage when it is no PE file
// (the system's loader then says so) or the headers cannot be read.
HeaderSize describedSize(HANDLE file, uint64_t fileSize, uint64_t *described) {
    // A file too short for the first header is not taken for a cut library.
    IMAGE_DOS_HEADER dos;
    if (readAt(file, fileSize, 0, &dos, sizeof dos) != Span::read || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew < 0) {
        return HeaderSize::notAnImage;
    }
    uint64_t ntOffset = static_cast<uint64_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    uint64_t optionalOffset = ntOffset + sizeof signature + sizeof header;
    *described = optionalOffset;
    Span span = readAt(file, fileSize, ntOffset, &signature, sizeof signature);
    if (span != Span::read) {
        return unreadHeaders(span);
    }
    if (signature != IMAGE_NT_SIGNATURE) {
        return HeaderSize::notAnImage;
    }
    span = readAt(file, fileSize, ntOffset + sizeof signature, &header, sizeof header);
    if (span != Span::read) {
        return unreadHeaders(span);
    }
    if (header.NumberOfSections > kMostSections ||
        header.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) + sizeof(DWORD)) {
        return HeaderSize::notAnImage;
    }
    // SizeOfHeaders lies at the same offset in the 32-bit and 64-bit forms.
    DWORD headersSize = 0;
    *described = optionalOffset + header.SizeOfOptionalHeader;
    span = readAt(file, fileSize, optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders), &headersSize,
                  sizeof headersSize);
    if (span != Span::read) {
        return unreadHeaders(span);
    }
    IMAGE_SECTION_HEADER sections[kMostSections];
    uint64_t sectionsOffset = optionalOffset + header.SizeOfOptionalHeader;
    DWORD tableSize = static_cast<DWORD>(header.NumberOfSections * sizeof(IMAGE_SECTION_HEADER));
    *described = sectionsOffset + tableSize;
    span = tableSize > 0 ? readAt(file, fileSize, sectionsOffset, sections, tableSize) : Span::read;
    if (span != Span::read) {
        return unreadHeaders(span);
    }
    uint64_t end = headersSize;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
        uint64_t sectionEnd = uint64_t{sections[i].PointerToRawData} + sections[i].SizeOfRawData;
        if (sections[i].SizeOfRawData > 0 && sectionEnd > end) {
            end = sectionEnd;
        }
    }
    *described = end;
    return HeaderSize::described;
}

// The loaded image's section headers; null when its headers are not a PE image's.
const IMAGE_SECTION_HEADER *imageSections(const unsigned char *base, WORD *count) {
    IMAGE_DOS_HEADER dos;
    memcpy(&dos, base, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) {
        return nullptr;
    }
    const unsigned char *nt = base + dos.e_lfanew;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    memcpy(&signature, nt, sizeof signature);
    memcpy(&header, nt + sizeof signature, sizeof header);
    if (signature != IMAGE_NT_SIGNATURE) {
        return nullptr;
    }
    *count = header.NumberOfSections;
    return reinterpret_cast<const IMAGE_SECTION_HEADER *>(nt + sizeof signature + sizeof header +
                                                          header.SizeOfOptionalHeader);
}

}  // namespace

LibraryFileState inspectLibraryFile(const wchar_t *path, LibraryFileSizes *sizes) noexcept {
    *sizes = LibraryFileSizes{};
    // The attributes come without opening the file, which for a pipe could wait.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        bool absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
                      code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE;
        return absent ? LibraryFileState::missing : LibraryFileState::forTheLoader;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return LibraryFileState::folder;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return LibraryFileState::notOnDisk;
    }
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return LibraryFileState::forTheLoader;  // the loader reports why it cannot be read
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return LibraryFileState::notOnDisk;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        return LibraryFileState::forTheLoader;
    }
    sizes->actual = static_cast<uint64_t>(size.QuadPart);
    HeaderSize headers = describedSize(file.get(), sizes->actual, &sizes->described);
    if (headers == HeaderSize::pastTheEnd ||
        (headers == HeaderSize::described && sizes->described > sizes->actual)) {
        return LibraryFileState::cutShort;
    }
    return LibraryFileState::forTheLoader;
}

bool isInCodeSection(const void *address) noexcept {
    HMODULE owner = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &owner) ||
        owner == nullptr) {
        return false;
    }
    const unsigned char *base = reinterpret_cast<const unsigned char *>(owner);
    WORD count = 0;
    const IMAGE_SECTION_HEADER *sections = imageSections(base, &count);
    if (sections == nullptr) {
        return false;
    }
    uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
    for (WORD i = 0; i < count; ++i) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, &sections[i], sizeof section);
        uintptr_t extent = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                              : section.SizeOfRawData;
        if (offset >= section.VirtualAddress && offset - section.VirtualAddress < extent) {
            return (section.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
        }
    }
    return false;
}
