// A library in the engine's place whose runMethod is a data object, not a
// function.
#include "test_export.h"

TEST_EXPORT const unsigned char runMethod[16] = {0};
