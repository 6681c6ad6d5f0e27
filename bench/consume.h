// What the bench engine and the limit loops do with an array once they hold
// it: the same small piece of work on both sides, so that the figures
// differ only in how the array was obtained.
#ifndef PLOTVANE_BENCH_CONSUME_H
#define PLOTVANE_BENCH_CONSUME_H

#include <stdint.h>
#include <string.h>

// The sum of count doubles.
inline double sumDoubleArray(const double *array, int64_t count) {
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        sum += array[i];
    }
    return sum;
}

// The sum of count 32-bit integers, as a double so that it cannot overflow.
inline double sumIntArray(const int32_t *array, int64_t count) {
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i) {
        sum += array[i];
    }
    return static_cast<double>(sum);
}

// The total length of count NUL-terminated strings.
inline int64_t totalStringLength(char *const *array, int64_t count) {
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        total += static_cast<int64_t>(strlen(array[i]));
    }
    return total;
}

#endif
