// Plays the module's part in the Windows checks: linked from the module's
// platform layer, path functions and engine loader, so its own DllMain
// records this DLL's path, and exports plain functions over them.
#include "module/engine_loader.h"

#define PROBE extern "C" __declspec(dllexport)

namespace {
LoadFailure loadFailure;
}  // namespace

// The attach hook also adopts an earlier module copy's engine turn, which
// lives in the bridge; the probe links no bridge and calls no engine code of
// its own through a turn, so it has none to adopt.
void adoptEngineTurn() noexcept {}

// Runs the engine loader as the module's entry function does.
PROBE EngineEntry probeLoadEngine(char *message, size_t capacity) {
    return loadEngine(message, capacity, &loadFailure);
}

// The path the attach hook recorded.
PROBE const char *probeModulePath() { return modulePath; }

// Room the loader's messages need.
PROBE size_t probeMessageCapacity() { return kLoadMessageCapacity; }
