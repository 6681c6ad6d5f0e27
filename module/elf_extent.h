// How many bytes an ELF file's own headers say it holds, read before the
// dynamic loader maps it: a library cut short (a copy that did not finish)
// is then refused by its size instead of faulting when a page past its end
// is touched.
#ifndef PLOTVANE_ELF_EXTENT_H
#define PLOTVANE_ELF_EXTENT_H

#include <stdint.h>

// The outcome of reading an open file's ELF headers.
enum class ElfExtent {
    kNotElf,     // no ELF header of this machine's class: the loader's own check refuses it
    kFits,       // every header, table and loadable segment lies inside the file
    kTooShort,   // something the headers name lies past the file's end
};

// Reads the headers of the file open as descriptor, of fileSize bytes; sets
// *needed to the bytes they claim when that is more than fileSize.
ElfExtent elfExtent(int descriptor, uint64_t fileSize, uint64_t *needed) noexcept;

#endif
