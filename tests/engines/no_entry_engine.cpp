// A library in the engine's place that lacks the entry point.
#include "test_export.h"

TEST_EXPORT int notTheEntryPoint() { return 0; }
