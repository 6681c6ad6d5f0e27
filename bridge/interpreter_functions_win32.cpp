// Interpreter functions by name on Windows: the stable-ABI build imports
// python3.dll, which forwards each export to the running version's DLL.
#include <windows.h>

#include "interpreter_functions.h"

AnyFunction findInterpreterExport(const char *name) noexcept {
    HMODULE python = GetModuleHandleA("python3.dll");
    if (python == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<AnyFunction>(GetProcAddress(python, name));
}
