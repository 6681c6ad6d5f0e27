// An engine that needs another library: it loads only where that library
// is found and has dependencyValue. Every call returns that value.
#include "../../bridge/engine_contract.h"
#include "test_export.h"

extern "C" int dependencyValue();

TEST_EXPORT int32_t runMethod(const ConversionTable *table, int32_t, ObjectHandle *, ObjectHandle *result,
                              char *) {
    return table->fromInt(dependencyValue(), result);
}
