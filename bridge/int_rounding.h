// The numeric half of toInt: a double to a 32-bit integer, rounding half up,
// with values between 2^31 - 1 and 2^32 (both exclusive) taken as unsigned;
// and an exact integer to its low 32 bits.
#ifndef PLOTVANE_INT_ROUNDING_H
#define PLOTVANE_INT_ROUNDING_H

#include <math.h>
#include <stdint.h>

// Reduces an integral finite double modulo 2^32 to the 32-bit pattern; any
// other value (not a number, an infinity) gives 0x80000000. No cast of an
// out-of-range double ever happens.
inline uint32_t wrapToUint32(double integral) noexcept {
    if (!isfinite(integral)) {
        return 0x80000000u;
    }
    double reduced = fmod(integral, 4294967296.0);  // exact, in (-2^32, 2^32)
    if (reduced < 0) {
        reduced += 4294967296.0;  // exact, in [0, 2^32)
    }
    return static_cast<uint32_t>(reduced);
}

inline int32_t roundToInt32(double d) noexcept {
    uint32_t bits;
    if (d > 2147483647.0 && d < 4294967296.0) {
        bits = wrapToUint32(floor(d - 2147483648.0 + 0.5)) | 0x80000000u;
    } else if (fabs(d) >= 4503599627370496.0) {
        // From 2^52 up every double is an integer and its own floor(d + 0.5);
        // adding 0.5 would round an odd one to the even one above.
        bits = wrapToUint32(d);
    } else {
        bits = wrapToUint32(floor(d + 0.5));
    }
    return static_cast<int32_t>(bits);  // two's complement pattern
}

// An exact integer's low 32 bits as the two's complement pattern: integers
// wrap modulo 2^32 exactly. Where an integer's double is exact this is what
// roundToInt32 gives for that double; beyond 2^53 it keeps the bits that the
// double has lost.
inline int32_t lowBitsToInt32(unsigned long long value) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

inline int32_t signedToInt32(long long value) noexcept {
    return lowBitsToInt32(static_cast<unsigned long long>(value));
}

inline int32_t unsignedToInt32(unsigned long long value) noexcept { return lowBitsToInt32(value); }

#endif
