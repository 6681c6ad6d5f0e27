// Interpreter functions by name on POSIX: the interpreter's exports are in
// the process's global symbol namespace (the executable's, or those of the
// libpython it loaded).
#include <dlfcn.h>

#include "interpreter_functions.h"

AnyFunction findInterpreterExport(const char *name) noexcept {
    return reinterpret_cast<AnyFunction>(dlsym(RTLD_DEFAULT, name));
}
