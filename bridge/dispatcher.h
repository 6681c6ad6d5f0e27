// The two functions the module offers to Python.
#ifndef PLOTVANE_DISPATCHER_H
#define PLOTVANE_DISPATCHER_H

#include <plotvane/engine_contract.h>
#include "py_build.h"

// Makes entry the engine that every later call goes to; the entry function
// binds one before it creates the module.
void bindEngine(EngineEntry entry) noexcept;

// Forwards all positional arguments to the engine; returns its result or
// None, or raises TypeError with the engine's message. module is the module
// whose function was called, whose state the array readers then use.
PyObject *callMethod(PyObject *module, PyObject *args) noexcept;
// Calls args[0] with the tuple args[1].
PyObject *applyMethod(PyObject *self, PyObject *args) noexcept;

#endif
