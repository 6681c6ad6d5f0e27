// The texts of a value axis's ticks: compact, with one number of decimals
// for the whole axis, and an SI suffix or a common power of ten for large and
// small values.
#ifndef PLOTVANE_SAMPLE_TICK_LABELS_H
#define PLOTVANE_SAMPLE_TICK_LABELS_H

#include <stddef.h>

#include <string>
#include <vector>

#include "axis_scale.h"

struct TickLabels {
    std::vector<std::string> texts;  // one per tick, lowest first
    std::string multiplier;          // "×10ⁿ" shown once by the axis, or empty
    size_t widest;                   // characters of the longest text
};

TickLabels tickLabels(const AxisScale &scale);

#endif
