// The conversion table: constant data, initialised in the slot order that
// engine_contract.h declares.
#include "conversion_table.h"

#include "conversions.h"

static_assert(sizeof(ConversionTable) == 17 * sizeof(void *),
              "the table is seventeen routine addresses without padding");

constexpr ConversionTable conversionTable = {
    toDouble,         // 0
    toInt,            // 1
    toBool,           // 2
    toString,         // 3
    freeString,       // 4
    toStringArray,    // 5
    freeStringArray,  // 6
    toDoubleArray,    // 7
    freeNumberArray,  // 8: freeDoubleArray
    toIntArray,       // 9
    freeNumberArray,  // 10: freeIntArray
    fromDouble,       // 11
    fromInt,          // 12
    fromBool,         // 13
    fromString,       // 14
    fromBytes,        // 15
    fromDoubleArray,  // 16
};

// Each slot's type rules out a routine of another signature; these slots
// share theirs with another one, so their order is checked here.
static_assert(conversionTable.toInt == toInt && conversionTable.toBool == toBool &&
                  conversionTable.fromInt == fromInt && conversionTable.fromBool == fromBool &&
                  conversionTable.freeDoubleArray == freeNumberArray &&
                  conversionTable.freeIntArray == freeNumberArray,
              "the slots of a shared signature hold their own routines");
