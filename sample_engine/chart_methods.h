// The engine's methods, found by the name in a call's first argument.
#ifndef PLOTVANE_SAMPLE_CHART_METHODS_H
#define PLOTVANE_SAMPLE_CHART_METHODS_H

#include <stdint.h>

#include "method_call.h"

struct EngineMethod {
    const char *name;
    int32_t fewestArguments;  // counting the method name
    int32_t mostArguments;
    const char *usage;        // the expected arguments, for a wrong count
    int32_t (*run)(MethodCall &call);
};

// The method of that name, or null.
const EngineMethod *findMethod(const char *name) noexcept;

#endif
