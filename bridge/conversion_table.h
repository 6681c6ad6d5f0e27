// The table handed to the engine on every call.
#ifndef PLOTVANE_CONVERSION_TABLE_H
#define PLOTVANE_CONVERSION_TABLE_H

#include "engine_contract.h"

extern ConversionTable conversionTable;

// Sets all seventeen slots to their routines, in slot order.
void fillConversionTable(ConversionTable *table) noexcept;

#endif
