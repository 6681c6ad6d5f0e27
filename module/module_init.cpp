// The module's entry function, its definition and its four attributes.
#include "../bridge/dispatcher.h"
#include "../bridge/py_build.h"
#include "../bridge/py_ref.h"
#include "engine_loader.h"
#include "entry_export.h"
#include "import_failure.h"

#ifndef PLOTVANE_MODULE_NAME
#error "the build names the module: PLOTVANE_MODULE_NAME"
#endif

#define PLOTVANE_STRINGIFY2(x) #x
#define PLOTVANE_STRINGIFY(x) PLOTVANE_STRINGIFY2(x)
#define PLOTVANE_CONCAT2(a, b) a##b
#define PLOTVANE_CONCAT(a, b) PLOTVANE_CONCAT2(a, b)

namespace {

constexpr const char kModuleName[] = PLOTVANE_STRINGIFY(PLOTVANE_MODULE_NAME);
constexpr const char kCopyright[] =
    "Copyright (c) 2026 the pyplotvane developers. All rights reserved.";

// The loader's account of a failure, kept off the stack for its size.
char loadMessage[kLoadMessageCapacity];
LoadFailure loadFailure;  // what lies behind loadMessage

PyMethodDef moduleMethods[] = {
    {"callMethod", callMethod, METH_VARARGS, nullptr},
    {"applyMethod", applyMethod, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT, kModuleName, nullptr, -1, moduleMethods, nullptr, nullptr, nullptr, nullptr,
};

// Stores a new reference under key; false with the exception pending on failure.
bool setAttribute(PyObject *dictionary, const char *key, OwnedRef value) {
    return value && PyDict_SetItemString(dictionary, key, value.get()) == 0;
}

}  // namespace

PLOTVANE_MODINIT_FUNC PLOTVANE_CONCAT(PyInit_, PLOTVANE_MODULE_NAME)(void) {
    resolveInterpreterFunctions();
    EngineEntry entry = loadEngine(loadMessage, sizeof loadMessage, &loadFailure);
    if (entry == nullptr) {
        // A module made earlier by this library keeps the engine it was given.
        raiseImportFailure(kModuleName, loadMessage, loadFailure);
        return nullptr;
    }
    bindEngine(entry);

    OwnedRef module = OwnedRef::steal(PyModule_Create2(&moduleDefinition, kModuleApiVersion));
    if (!module) {
        return nullptr;
    }
    PyObject *dictionary = PyModule_GetDict(module.get());  // borrowed
    if (dictionary == nullptr ||
        !setAttribute(dictionary, "major_ver", OwnedRef::steal(PyLong_FromLong(5))) ||
        !setAttribute(dictionary, "minor_ver", OwnedRef::steal(PyLong_FromLong(0))) ||
        !setAttribute(dictionary, "copyright", OwnedRef::steal(textFromCString(kCopyright))) ||
        !setAttribute(dictionary, "id", OwnedRef::steal(textFromCString(kModuleName)))) {
        return nullptr;
    }
    return module.release();
}
