// Finds, loads and binds the chart engine library.
#ifndef PLOTVANE_ENGINE_LOADER_H
#define PLOTVANE_ENGINE_LOADER_H

#include <plotvane/engine_contract.h>
#include "platform.h"

// Room for the longest loader message: the fixed text plus a whole path.
inline constexpr size_t kLoadMessageCapacity =
    kPathCapacity + 64 > size_t{kMessageBufferSize} ? kPathCapacity + 64 : size_t{kMessageBufferSize};

// What lies behind a loader message, for the entry function to pass on.
struct LoadFailure {
    int code;                             // the code the message shows
    int causeCode;                        // the code of the attempt that went furthest
    char file[kFileNameCapacity];         // the library the message is about
    char reason[2 * kReasonTextCapacity]; // the system's words on each attempt, in order
};

// Loads "plotvane.dll" from the directory of modulePath, else by bare name,
// and binds "runMethod". Returns the entry point, or null after writing a
// one-line message into message and the system's account into failure.
// Calls no interpreter function.
EngineEntry loadEngine(char *message, size_t capacity, LoadFailure *failure) noexcept;

#endif
