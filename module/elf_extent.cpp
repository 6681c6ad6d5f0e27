// Reading the extent an ELF file's headers claim: the program header table,
// the section header table and each loadable segment's bytes in the file.
#include "elf_extent.h"

#include <elf.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

namespace {

// The ELF class of this machine's libraries.
constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

// Reads exactly size bytes at offset; false on a short read or an error.
bool readAt(int descriptor, uint64_t offset, void *out, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(descriptor, static_cast<char *>(out) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// The end of a block of count entries of size bytes from offset; false when
// it does not fit in 64 bits.
bool blockEnd(uint64_t offset, uint64_t count, uint64_t size, uint64_t *end) {
    if (size != 0 && count > (UINT64_MAX - offset) / size) {
        return false;
    }
    *end = offset + count * size;
    return true;
}

}  // namespace

ElfExtent elfExtent(int descriptor, uint64_t fileSize, uint64_t *needed) noexcept {
    ElfW(Ehdr) header;
    if (fileSize < sizeof header || !readAt(descriptor, 0, &header, sizeof header) ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kNativeClass) {
        return ElfExtent::kNotElf;
    }
    uint64_t extent = sizeof header;
    uint64_t end = 0;
    if (!blockEnd(header.e_phoff, header.e_phnum, header.e_phentsize, &end)) {
        *needed = UINT64_MAX;
        return ElfExtent::kTooShort;
    }
    extent = end > extent ? end : extent;
    if (header.e_shoff != 0) {
        if (!blockEnd(header.e_shoff, header.e_shnum, header.e_shentsize, &end)) {
            *needed = UINT64_MAX;
            return ElfExtent::kTooShort;
        }
        extent = end > extent ? end : extent;
    }
    if (extent > fileSize) {
        *needed = extent;
        return ElfExtent::kTooShort;
    }
    if (header.e_phentsize < sizeof(ElfW(Phdr))) {
        return ElfExtent::kNotElf;  // a table the loader cannot read: its own check refuses it
    }
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(descriptor, header.e_phoff + i * header.e_phentsize, &segment, sizeof segment)) {
            return ElfExtent::kNotElf;
        }
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        if (segment.p_filesz > UINT64_MAX - segment.p_offset) {
            *needed = UINT64_MAX;
            return ElfExtent::kTooShort;
        }
        end = segment.p_offset + segment.p_filesz;
        extent = end > extent ? end : extent;
    }
    if (extent > fileSize) {
        *needed = extent;
        return ElfExtent::kTooShort;
    }
    return ElfExtent::kFits;
}
