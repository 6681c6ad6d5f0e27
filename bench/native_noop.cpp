// No-op native functions that the foreign-call peers (ctypes, cffi) call,
// with 0, 1 and 5 arguments.
#include <stdint.h>

#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))

// Returns 1 and does nothing else.
BENCH_EXPORT int32_t benchNothing0(void) { return 1; }

// Ignores its argument and returns 1.
BENCH_EXPORT int32_t benchNothing1(int32_t) { return 1; }

// Ignores its arguments and returns 1.
BENCH_EXPORT int32_t benchNothing5(int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
