// An engine that breaks the contract as it loads: its constructor calls the
// interpreter (found with dlsym, since an engine links nothing of it) to
// import the module named by PLOTVANE_NESTED_IMPORT, the very module whose
// import is loading it. What that import gave, the module or the exception
// raised, is left in sys.plotvane_nested_import; with
// PLOTVANE_NESTED_IMPORT_PENDING set, an exception is left pending instead.
// Otherwise a stand-in engine that answers every call with its identity.
#include <plotvane/engine_contract.h>

#include <dlfcn.h>
#include <stdlib.h>

namespace {

using Object = struct _object;

template <typename Function>
Function interpreterFunction(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

__attribute__((constructor)) void importTheModuleAgain() {
    const char *name = getenv("PLOTVANE_NESTED_IMPORT");
    if (name == nullptr) {
        return;
    }
    auto import = interpreterFunction<Object *(*)(const char *)>("PyImport_ImportModule");
    auto fetch = interpreterFunction<void (*)(Object **, Object **, Object **)>("PyErr_Fetch");
    auto normalize = interpreterFunction<void (*)(Object **, Object **, Object **)>("PyErr_NormalizeException");
    auto setSys = interpreterFunction<int (*)(const char *, Object *)>("PySys_SetObject");
    auto release = interpreterFunction<void (*)(Object *)>("Py_DecRef");
    if (import == nullptr || fetch == nullptr || normalize == nullptr || setSys == nullptr || release == nullptr) {
        return;
    }
    Object *module = import(name);
    if (module == nullptr && getenv("PLOTVANE_NESTED_IMPORT_PENDING") != nullptr) {
        return;
    }
    Object *type = nullptr;
    Object *value = nullptr;
    Object *traceback = nullptr;
    if (module == nullptr) {
        fetch(&type, &value, &traceback);
        normalize(&type, &value, &traceback);
    }
    setSys("plotvane_nested_import", module != nullptr ? module : value);
    release(module);
    release(type);
    release(value);
    release(traceback);
}

}  // namespace

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL
runMethod(const ConversionTable *table, int32_t, ObjectHandle *, ObjectHandle *result, char *) PLOTVANE_NOEXCEPT {
    return table->fromString("engine-nested-import", result);
}
