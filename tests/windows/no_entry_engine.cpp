// A library in the engine's place that exports no "runMethod".
extern "C" __declspec(dllexport) int notTheEntryPoint() { return 0; }
