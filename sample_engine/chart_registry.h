// The charts that exist, by id. Ids count up from 1 and are never reused.
#ifndef PLOTVANE_SAMPLE_CHART_REGISTRY_H
#define PLOTVANE_SAMPLE_CHART_REGISTRY_H

#include <stdint.h>

#include <memory>

#include "chart.h"

// Takes the chart and returns its new id, or 0 when no id is left.
int32_t addChart(std::unique_ptr<Chart> chart);

// The chart with this id, or null.
Chart *findChart(int32_t id);

// Deletes the chart with this id; false when there is none.
bool removeChart(int32_t id);

#endif
