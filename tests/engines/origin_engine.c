/* An engine linked with a library of its own folder, found through a run
   path of $ORIGIN: "origin" returns that library's text. */
#include <plotvane/engine_contract.h>

const char *originGreeting(void);

PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    (void)count;
    (void)arguments;
    (void)message;
    return table->fromString(originGreeting(), result);
}
