// Filling of the conversion table.
#include "conversion_table.h"

#include "conversions.h"

static_assert(sizeof(ConversionTable) == 17 * sizeof(void *),
              "the table is seventeen routine addresses without padding");

ConversionTable conversionTable;

void fillConversionTable(ConversionTable *table) noexcept {
    table->toDouble = toDouble;
    table->toInt = toInt;
    table->toBool = toBool;
    table->toString = toString;
    table->freeString = freeString;
    table->toStringArray = toStringArray;
    table->freeStringArray = freeStringArray;
    table->toDoubleArray = toDoubleArray;
    table->freeDoubleArray = freeNumberArray;
    table->toIntArray = toIntArray;
    table->freeIntArray = freeNumberArray;
    table->fromDouble = fromDouble;
    table->fromInt = fromInt;
    table->fromBool = fromBool;
    table->fromString = fromString;
    table->fromBytes = fromBytes;
    table->fromDoubleArray = fromDoubleArray;
}
