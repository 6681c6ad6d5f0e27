// What the module keeps for each interpreter, in the state of the module
// object that the interpreter's import made: the names by which the array
// readers look for their types, made once, and the genuine types once found.
// Nothing of it is shared between interpreters.
#ifndef PLOTVANE_INTERPRETER_STATE_H
#define PLOTVANE_INTERPRETER_STATE_H

#include "py_ref.h"

// The interned names, in the order of the names array.
enum class StateName {
    kNumpy,     // "numpy"
    kNdarray,   // "ndarray"
    kArray,     // "array", the module and its type
    kPandas,    // "pandas"
    kSeries,    // "Series"
    kValues,    // "_values", the array a Series keeps (its values without the read-only view)
    kModule,    // "__module__"
    kTypeName,  // "__name__"
    kCount,
};

struct InterpreterState {
    PyObject *names[static_cast<int>(StateName::kCount)];
    // Held once found and checked (numeric_sources.cpp); null until then.
    PyObject *ndarray;
    PyObject *arrayType;
    PyObject *series;

    PyObject *name(StateName which) const noexcept { return names[static_cast<int>(which)]; }
};

// Makes the names of a zero-filled state and records the running
// interpreter; false with the exception pending.
bool initInterpreterState(InterpreterState *state) noexcept;

// Visits every object the state holds, for the collector.
int visitInterpreterState(InterpreterState *state, visitproc visit, void *arg) noexcept;

// Drops every object the state holds; null is allowed.
void clearInterpreterState(InterpreterState *state) noexcept;

// Makes definition the one under which each interpreter's module is found
// (PyState_FindModule); set by the entry function before any module exists.
void useStateDefinition(PyModuleDef *definition) noexcept;

// The running interpreter's state, or null while it has no module of this
// library (then nothing is trusted without a look at the object itself).
InterpreterState *currentInterpreterState() noexcept;

// The state of one of this library's modules (borrowed), or null while its
// names are not made.
inline InterpreterState *moduleInterpreterState(PyObject *module) noexcept {
    auto *state = static_cast<InterpreterState *>(PyModule_GetState(module));
    return state != nullptr && state->names[0] != nullptr ? state : nullptr;
}

#endif
