// An engine whose "runMethod" is typed as a function but lies in the data
// section, which is mapped without execute permission: a loader that went by
// the symbol's type would bind it, and the first call would fault.
asm(".data\n"
    ".globl runMethod\n"
    ".type runMethod, %function\n"
    "runMethod:\n"
    "    .zero 64\n"
    ".size runMethod, 64\n"
    ".text\n");
