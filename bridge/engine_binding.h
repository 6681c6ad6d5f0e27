// The bound engine entry point and the loader's last failure text: written by
// the entry function, read by the dispatcher.
#ifndef PLOTVANE_ENGINE_BINDING_H
#define PLOTVANE_ENGINE_BINDING_H

#include "engine_contract.h"

extern EngineEntry boundEntry;
extern char loadMessage[];

#endif
