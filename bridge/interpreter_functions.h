// Interpreter functions that the stable ABI's baseline lacks, found at run
// time in the running interpreter where its version offers them, so that the
// stable-ABI build links none of them and still loads into every Python 3.
// One table of named functions; the look-up of a name is per platform
// (interpreter_functions_posix.cpp, interpreter_functions_win32.cpp), chosen
// by the build.
#ifndef PLOTVANE_INTERPRETER_FUNCTIONS_H
#define PLOTVANE_INTERPRETER_FUNCTIONS_H

// The functions of the table.
enum class InterpreterFunction {
    kEnterRecursiveCall,  // int Py_EnterRecursiveCall(const char *), from 3.9
    kLeaveRecursiveCall,  // void Py_LeaveRecursiveCall(void), from 3.9
    kTypeGetSlot,         // void *PyType_GetSlot(PyTypeObject *, int), for static types from 3.10
    kTextAsUtf8AndSize,   // const char *PyUnicode_AsUTF8AndSize(PyObject *, Py_ssize_t *), from 3.10
    kGetBuffer,           // int PyObject_GetBuffer(PyObject *, Py_buffer *, int), from 3.11
    kReleaseBuffer,       // void PyBuffer_Release(Py_buffer *), from 3.11
    kTextIsAscii,         // str.isascii as its method table gives it (METH_NOARGS), from 3.10
    kStateAddModule,      // int PyState_AddModule(PyObject *, PyModuleDef *), from 3.3
    kModuleDefInit,       // PyObject *PyModuleDef_Init(PyModuleDef *), used from 3.12, where
                          // a module may declare that it runs in isolated interpreters
    kCount,
};

// Any function's address, to be cast back to its own type before the call.
using AnyFunction = void (*)();

// Looks up every function of the table whose first version the running
// interpreter has reached; the others stay null. Exports are found by name;
// str.isascii, which is no export, in str's own method table. Called by the entry
// function before anything uses the table.
void resolveInterpreterFunctions() noexcept;

// The addresses found, in the order of InterpreterFunction.
extern AnyFunction interpreterFunctionAddresses[static_cast<int>(InterpreterFunction::kCount)];

// The address found for a function, or null where the interpreter lacks it.
inline AnyFunction interpreterFunction(InterpreterFunction function) noexcept {
    return interpreterFunctionAddresses[static_cast<int>(function)];
}

// The platform's part: the address of an exported interpreter function by
// name, or null.
AnyFunction findInterpreterExport(const char *name) noexcept;

#endif
