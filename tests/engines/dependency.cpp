// A library that an engine needs. Built twice under one file name: with
// dependencyValue, and without it (DEPENDENCY_LACKS_VALUE), so that the
// engine's import of it stays unresolved.
#include "test_export.h"

#ifdef DEPENDENCY_LACKS_VALUE
TEST_EXPORT int otherValue() { return 0; }
#else
TEST_EXPORT int dependencyValue() { return 42; }
#endif
