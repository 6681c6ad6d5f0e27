/* An engine that needs a function no library defines: built without
   -z defs, it links, and the loader refuses it. */
#include <plotvane/engine_contract.h>

int32_t notThere(void);

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    (void)arguments;
    (void)message;
    return table->fromInt(notThere() + count, result);
}
