// The module's entry function, its definition and its four attributes.
#include "bridge/dispatcher.h"
#include "bridge/interpreter_state.h"
#include "bridge/process_lock.h"
#include "bridge/py_build.h"
#include "bridge/py_ref.h"
#include "engine_loader.h"
#include "entry_export.h"
#include "import_failure.h"

#include <memory>
#include <new>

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

// The loader's account of a failure, copied out of the shared buffers so that
// the exception is made with no lock held.
struct LoadReport {
    char message[kLoadMessageCapacity];
    LoadFailure failure;  // what lies behind message
};

// The engine is loaded and bound once per process, by whichever
// interpreter's import comes first; imports in every interpreter after that
// share it. The lock is held only where no Python code runs.
EngineEntry loadedEntry = nullptr;  // guarded by the engine-load lock
LoadReport sharedReport;            // guarded by the engine-load lock

PyMethodDef moduleMethods[] = {
    {"callMethod", callMethod, METH_VARARGS, nullptr},
    {"applyMethod", applyMethod, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Visits what the module's interpreter state holds.
int traverseModule(PyObject *module, visitproc visit, void *arg) noexcept {
    return visitInterpreterState(static_cast<InterpreterState *>(PyModule_GetState(module)), visit, arg);
}

// Drops what the module's interpreter state holds.
int clearModule(PyObject *module) noexcept {
    clearInterpreterState(static_cast<InterpreterState *>(PyModule_GetState(module)));
    return 0;
}

// Drops the state as the module goes.
void freeModule(void *module) noexcept {
    clearModule(static_cast<PyObject *>(module));
}

// Single-phase initialisation, where the running interpreter has no way to
// declare support for isolated interpreters. Its state makes each
// interpreter's import run the entry function again, so that every
// interpreter has a module and state of its own; the interpreter records the
// module under this definition.
PyModuleDef singlePhaseDefinition = {
    PyModuleDef_HEAD_INIT, kModuleName, nullptr, sizeof(InterpreterState), moduleMethods, nullptr,
    traverseModule, clearModule, freeModule,
};

int execModule(PyObject *module) noexcept;

ModuleSlot moduleSlots[] = {
    {kSlotExec, reinterpret_cast<void *>(execModule)},
    {kSlotMultipleInterpreters, kPerInterpreterLockSupported},
    {0, nullptr},
};

// Multi-phase initialisation (3.12 on): a module per import, made and filled
// by the interpreter, also in isolated interpreters. Its slots are given at
// first use (setModuleSlots).
PyModuleDef multiPhaseDefinition = {
    PyModuleDef_HEAD_INIT, kModuleName, nullptr, sizeof(InterpreterState), moduleMethods, nullptr,
    traverseModule, clearModule, freeModule,
};

// The key under which a module of multi-phase initialisation is recorded in
// its interpreter, since a definition with slots cannot be one.
PyModuleDef stateKeyDefinition = {
    PyModuleDef_HEAD_INIT, kModuleName, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Stores a new reference under key; false with the exception pending on failure.
bool setAttribute(PyObject *dictionary, const char *key, OwnedRef value) {
    return value && PyDict_SetItemString(dictionary, key, value.get()) == 0;
}

// Gives a new module its interpreter state and its four attributes; false
// with the exception pending.
bool fillModule(PyObject *module) {
    if (!initInterpreterState(static_cast<InterpreterState *>(PyModule_GetState(module)))) {
        return false;
    }
    PyObject *dictionary = PyModule_GetDict(module);  // borrowed
    return dictionary != nullptr &&
           setAttribute(dictionary, "major_ver", OwnedRef::steal(PyLong_FromLong(5))) &&
           setAttribute(dictionary, "minor_ver", OwnedRef::steal(PyLong_FromLong(0))) &&
           setAttribute(dictionary, "copyright", OwnedRef::steal(textFromCString(kCopyright))) &&
           setAttribute(dictionary, "id", OwnedRef::steal(textFromCString(kModuleName)));
}

// The exec slot: fills the module the interpreter made and records it as the
// interpreter's.
int execModule(PyObject *module) noexcept {
    return fillModule(module) && addStateModule(module, &stateKeyDefinition) == 0 ? 0 : -1;
}

// Holds the engine-load lock while it lives, waiting for it with the
// interpreter lock released when another interpreter holds it.
class EngineLoadLock {
public:
    EngineLoadLock() noexcept {
        if (!tryLockProcess(ProcessLock::kEngineLoad)) {
            PyThreadState *thread = PyEval_SaveThread();
            lockProcess(ProcessLock::kEngineLoad);
            PyEval_RestoreThread(thread);
        }
    }
    ~EngineLoadLock() { unlockProcess(ProcessLock::kEngineLoad); }
    EngineLoadLock(const EngineLoadLock &) = delete;
    EngineLoadLock &operator=(const EngineLoadLock &) = delete;
};

// The engine, loaded and bound by the first import of the process; null with
// the loader's account in report when it could not be. The first call also
// finds what the build looks up at run time and chooses the definition by
// which each interpreter's module is found.
EngineEntry engineOnce(LoadReport *report, ModuleDefInit *init) {
    EngineLoadLock held;
    if (loadedEntry == nullptr) {
        findRunTimeFunctions();
        if (ModuleDefInit ready = multiPhaseInit()) {
            ready(&stateKeyDefinition);  // gives the key its index among each interpreter's modules
            useStateDefinition(&stateKeyDefinition);
        } else {
            useStateDefinition(&singlePhaseDefinition);
        }
        setModuleSlots(&multiPhaseDefinition, moduleSlots);
        loadedEntry = loadEngine(sharedReport.message, sizeof sharedReport.message, &sharedReport.failure);
        if (loadedEntry == nullptr) {
            *report = sharedReport;
            return nullptr;
        }
        bindEngine(loadedEntry);
    }
    *init = multiPhaseInit();
    return loadedEntry;
}

}  // namespace

PLOTVANE_MODINIT_FUNC PLOTVANE_CONCAT(PyInit_, PLOTVANE_MODULE_NAME)(void) {
    std::unique_ptr<LoadReport> report(new (std::nothrow) LoadReport);
    if (!report) {
        return PyErr_NoMemory();
    }
    ModuleDefInit init = nullptr;
    if (engineOnce(report.get(), &init) == nullptr) {
        raiseImportFailure(kModuleName, report->message, report->failure);
        return nullptr;
    }
    if (init != nullptr) {
        return init(&multiPhaseDefinition);
    }
    OwnedRef module = OwnedRef::steal(PyModule_Create2(&singlePhaseDefinition, kModuleApiVersion));
    if (!module || !fillModule(module.get())) {
        return nullptr;
    }
    return module.release();
}
