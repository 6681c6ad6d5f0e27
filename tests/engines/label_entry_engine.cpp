// An engine whose "runMethod" is a bare assembly label in the code section,
// as an assembler's global label gives it: the symbol has no type, yet what
// it names is code. The label jumps to the body, which answers every call
// with its identity.
#include <plotvane/engine_contract.h>

// The body the label jumps to; hidden, so that the jump needs no
// relocation through the symbol table.
extern "C" __attribute__((visibility("hidden"))) int32_t
labelEntryBody(const ConversionTable *table, int32_t, ObjectHandle *, ObjectHandle *result, char *) noexcept {
    return table->fromString("engine-label", result);
}

#if defined(__x86_64__) || defined(__i386__)
#define LABEL_JUMP "jmp labelEntryBody"
#elif defined(__aarch64__) || defined(__arm__)
#define LABEL_JUMP "b labelEntryBody"
#elif defined(__s390x__)
#define LABEL_JUMP "jg labelEntryBody"
#elif defined(__riscv)
#define LABEL_JUMP "tail labelEntryBody"
#else
#error "no jump instruction written for this architecture"
#endif

// No .type: the symbol stays untyped (NOTYPE).
asm(".text\n"
    ".globl runMethod\n"
    "runMethod:\n"
    "    " LABEL_JUMP "\n");
