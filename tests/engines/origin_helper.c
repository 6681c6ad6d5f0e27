/* The library that origin_engine.c finds beside itself through $ORIGIN. */
#include <plotvane/engine_contract.h>

PLOTVANE_ENGINE_EXPORT const char *originGreeting(void);

const char *originGreeting(void) { return "found beside the engine"; }
