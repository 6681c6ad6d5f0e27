// A library in the engine's place that lacks the entry point.
extern "C" __attribute__((visibility("default"))) int notTheEntryPoint() { return 0; }
