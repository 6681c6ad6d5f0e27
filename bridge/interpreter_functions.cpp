// The table of interpreter functions found at run time, and the version
// check that guards each look-up.
#include "interpreter_functions.h"

#include "py_ref.h"

AnyFunction interpreterFunctionAddresses[static_cast<int>(InterpreterFunction::kCount)];

namespace {

struct NamedFunction {
    const char *name;
    unsigned firstVersion;  // major << 8 | minor
};

// In the order of InterpreterFunction.
constexpr NamedFunction functions[] = {
    {"Py_EnterRecursiveCall", 3 << 8 | 9},
    {"Py_LeaveRecursiveCall", 3 << 8 | 9},
    {"PyUnicode_GetLength", 3 << 8 | 7},
    {"PyUnicode_AsUCS4", 3 << 8 | 7},
    {"PyUnicode_AsUTF8AndSize", 3 << 8 | 10},
    {"PyObject_GetBuffer", 3 << 8 | 11},
    {"PyBuffer_Release", 3 << 8 | 11},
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

}  // namespace

void resolveInterpreterFunctions() noexcept {
    unsigned version = runningVersion();
    for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        interpreterFunctionAddresses[i] =
            version >= functions[i].firstVersion ? findInterpreterExport(functions[i].name) : nullptr;
    }
}
