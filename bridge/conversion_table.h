// The table handed to the engine on every call.
#ifndef PLOTVANE_CONVERSION_TABLE_H
#define PLOTVANE_CONVERSION_TABLE_H

#include <plotvane/engine_contract.h>

// All seventeen routines in slot order, complete before any code runs: the
// engine reads it through a const pointer and never writes to it.
extern const ConversionTable conversionTable;

#endif
