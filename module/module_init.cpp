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
// interpreter's import comes first (in the exec slot under multi-phase
// initialisation, else in the entry function); imports in every interpreter
// after that share it. The lock is held only where no Python code runs,
// unless an engine's loading calls the interpreter against its contract:
// an import of the module on that thread is then refused (EngineLoadLock).
EngineEntry loadedEntry = nullptr;  // guarded by the engine-load lock
LoadReport sharedReport;            // guarded by the engine-load lock
bool prepared = false;              // guarded by the engine-load lock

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

// Holds the engine-load lock while it lives, waiting for it with the
// interpreter lock released when another interpreter holds it. The thread
// that holds it is not let in again: an engine whose loading calls back into
// the interpreter and imports this module would otherwise wait on itself.
class EngineLoadLock {
public:
    EngineLoadLock() noexcept : held_(!heldByThisThread) {
        if (!held_) {
            return;
        }
        if (!tryLockProcess(ProcessLock::kEngineLoad)) {
            PyThreadState *thread = PyEval_SaveThread();
            lockProcess(ProcessLock::kEngineLoad);
            PyEval_RestoreThread(thread);
        }
        heldByThisThread = true;
    }
    ~EngineLoadLock() {
        if (held_) {
            heldByThisThread = false;
            unlockProcess(ProcessLock::kEngineLoad);
        }
    }
    EngineLoadLock(const EngineLoadLock &) = delete;
    EngineLoadLock &operator=(const EngineLoadLock &) = delete;

    // False on a nested entry, which holds nothing.
    bool held() const noexcept { return held_; }

private:
    static thread_local bool heldByThisThread;
    bool held_;
};

thread_local bool EngineLoadLock::heldByThisThread = false;

// Raises the ImportError of an import of the module made while this thread
// loads the engine: by the engine's own loading, which called the interpreter.
void raiseNestedImport() noexcept {
    PyErr_Format(PyExc_ImportError,
                 "%s was imported again while plotvane.dll was being loaded for it: the engine called back "
                 "into the interpreter as it loaded, which an engine must not do",
                 kModuleName);
}

// Finds, once per process, what the build looks up at run time and chooses
// the definition by which each interpreter's module is found. False, with
// the exception pending, on a nested import.
bool prepareOnce(ModuleDefInit *init) noexcept {
    EngineLoadLock held;
    if (!held.held()) {
        raiseNestedImport();
        return false;
    }
    if (!prepared) {
        findRunTimeFunctions();
        if (ModuleDefInit ready = multiPhaseInit()) {
            ready(&stateKeyDefinition);  // gives the key its index among each interpreter's modules
            useStateDefinition(&stateKeyDefinition);
        } else {
            useStateDefinition(&singlePhaseDefinition);
        }
        setModuleSlots(&multiPhaseDefinition, moduleSlots);
        prepared = true;
    }
    *init = multiPhaseInit();
    return true;
}

// The engine, loaded and bound by the first import of the process that
// succeeds. False with the exception pending when it could not be: the
// ImportError made from the loader's account, the nested import's, or one
// that the engine's loading left pending in the interpreter.
bool engineOnce() noexcept {
    std::unique_ptr<LoadReport> report(new (std::nothrow) LoadReport);
    if (!report) {
        PyErr_NoMemory();
        return false;
    }
    bool loaded = false;
    bool ranEngineCode = false;  // its loading ran the engine's constructors
    {
        EngineLoadLock held;
        if (!held.held()) {
            raiseNestedImport();
            return false;
        }
        if (loadedEntry == nullptr) {
            ranEngineCode = true;
            loadedEntry = loadEngine(sharedReport.message, sizeof sharedReport.message, &sharedReport.failure);
            if (loadedEntry != nullptr) {
                bindEngine(loadedEntry);
            } else {
                *report = sharedReport;
            }
        }
        loaded = loadedEntry != nullptr;
    }
    if (ranEngineCode && PyErr_Occurred() != nullptr) {
        return false;  // what the engine's call into the interpreter left
    }
    if (!loaded) {
        raiseImportFailure(kModuleName, report->message, report->failure);
    }
    return loaded;
}

// The exec slot of multi-phase initialisation: loads the engine, or raises
// its failure here, where every interpreter passes the exception on whole,
// then fills the module the interpreter made and records it as the
// interpreter's.
int execModule(PyObject *module) noexcept {
    if (!engineOnce()) {
        return -1;
    }
    return fillModule(module) && addStateModule(module, &stateKeyDefinition) == 0 ? 0 : -1;
}

}  // namespace

PLOTVANE_MODINIT_FUNC PLOTVANE_CONCAT(PyInit_, PLOTVANE_MODULE_NAME)(void) {
    ModuleDefInit init = nullptr;
    if (!prepareOnce(&init)) {
        return nullptr;
    }
    // Multi-phase: the exec slot loads the engine.
    if (init != nullptr) {
        return init(&multiPhaseDefinition);
    }
    if (!engineOnce()) {
        return nullptr;
    }
    OwnedRef module = OwnedRef::steal(PyModule_Create2(&singlePhaseDefinition, kModuleApiVersion));
    if (!module || !fillModule(module.get())) {
        return nullptr;
    }
    return module.release();
}
