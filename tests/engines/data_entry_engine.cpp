// A library in the engine's place whose export "runMethod" is a data object,
// not a function: a loader that bound it would jump into data.
#include "test_export.h"

TEST_EXPORT unsigned char runMethod[64];

unsigned char runMethod[64] = {1};
