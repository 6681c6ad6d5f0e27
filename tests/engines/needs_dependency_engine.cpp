// An engine that needs another library: it loads only where that library
// is found and has dependencyValue. Every call returns that value.
#include <plotvane/engine_contract.h>

extern "C" int dependencyValue();

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t, ObjectHandle *,
                                                        ObjectHandle *result, char *) PLOTVANE_NOEXCEPT {
    return table->fromInt(dependencyValue(), result);
}
