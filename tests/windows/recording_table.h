// A stand-in conversion table for the Windows checks: objects are plain
// records, and every routine the engine calls is written to a log.
#ifndef PLOTVANE_RECORDING_TABLE_H
#define PLOTVANE_RECORDING_TABLE_H

#include <string>

#include <plotvane/engine_contract.h>

// What an argument routine reads from an object; the name shows in the log.
struct FakeObject {
    const char *name;
    double number;
    int32_t integer;
    double *values;
    int32_t count;
};

// The handle the engine receives for object.
ObjectHandle asHandle(FakeObject *object);

// The table with the recording routines in every slot.
const ConversionTable *recordingTable();

// The calls recorded since the last clearCalls, separated by spaces.
const std::string &recordedCalls();

// Empties the log.
void clearCalls();

// Which result routine made result: its name, "null", or "foreign".
const char *resultMaker(ObjectHandle result);

#endif
