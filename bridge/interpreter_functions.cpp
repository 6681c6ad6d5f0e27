// The table of interpreter functions found at run time, and the version
// check that guards each look-up.
#include "interpreter_functions.h"

#include "py_ref.h"

#include <string.h>

AnyFunction interpreterFunctionAddresses[static_cast<int>(InterpreterFunction::kCount)];

namespace {

struct NamedFunction {
    const char *name;       // of the export; null for one found otherwise
    unsigned firstVersion;  // major << 8 | minor
};

// In the order of InterpreterFunction.
constexpr NamedFunction functions[] = {
    {"Py_EnterRecursiveCall", 3 << 8 | 9},
    {"Py_LeaveRecursiveCall", 3 << 8 | 9},
    {"PyType_GetSlot", 3 << 8 | 10},
    {"PyUnicode_AsUTF8AndSize", 3 << 8 | 10},
    {"PyObject_GetBuffer", 3 << 8 | 11},
    {"PyBuffer_Release", 3 << 8 | 11},
    {nullptr, 3 << 8 | 10},  // str.isascii
    {"PyState_AddModule", 3 << 8 | 3},
    {"PyModuleDef_Init", 3 << 8 | 12},
};
static_assert(sizeof functions / sizeof functions[0] == static_cast<size_t>(InterpreterFunction::kCount),
              "one entry for each function");

// Reads a decimal number at text, moving past it; false if there is none.
bool readNumber(const char *&text, unsigned *number) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9' && value < 1000; ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
    }
    *number = value;
    return true;
}

// The running interpreter's version as major << 8 | minor, read from the
// text that Py_GetVersion gives ("3.11.7 (main, ..."); 0 if unreadable.
unsigned runningVersion() {
    const char *text = Py_GetVersion();
    unsigned major = 0, minor = 0;
    if (!readNumber(text, &major) || *text++ != '.' || !readNumber(text, &minor) || minor > 255) {
        return 0;
    }
    return major << 8 | minor;
}

// The C function of str.isascii, from str's method table (PyType_GetSlot
// reads a static type's slots from 3.10 on); null unless it is there and
// takes no arguments, the convention it is then called by.
AnyFunction findTextIsAscii() {
    auto getSlot = reinterpret_cast<void *(*)(PyTypeObject *, int)>(
        interpreterFunctionAddresses[static_cast<int>(InterpreterFunction::kTypeGetSlot)]);
    if (getSlot == nullptr) {
        return nullptr;
    }
    const auto *method = static_cast<const PyMethodDef *>(getSlot(&PyUnicode_Type, Py_tp_methods));
    if (method == nullptr) {
        PyErr_Clear();  // a slot that could not be read leaves SystemError
        return nullptr;
    }
    for (; method->ml_name != nullptr; ++method) {
        if (strcmp(method->ml_name, "isascii") == 0) {
            return method->ml_flags == METH_NOARGS ? reinterpret_cast<AnyFunction>(method->ml_meth) : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

void resolveInterpreterFunctions() noexcept {
    unsigned version = runningVersion();
    for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        bool reached = version >= functions[i].firstVersion && functions[i].name != nullptr;
        interpreterFunctionAddresses[i] = reached ? findInterpreterExport(functions[i].name) : nullptr;
    }
    interpreterFunctionAddresses[static_cast<int>(InterpreterFunction::kTextIsAscii)] =
        version >= functions[static_cast<int>(InterpreterFunction::kTextIsAscii)].firstVersion ? findTextIsAscii()
                                                                                            : nullptr;
}
