// A value axis with round tick steps: 1, 2 or 5 times a power of ten.
#ifndef PLOTVANE_SAMPLE_AXIS_SCALE_H
#define PLOTVANE_SAMPLE_AXIS_SCALE_H

#include <stdint.h>

struct AxisScale {
    double step;        // the distance between ticks
    int32_t stepMantissa;  // step is stepMantissa (1, 2 or 5) times 10^stepExponent
    int32_t stepExponent;
    double firstIndex;  // the lowest tick is firstIndex * step (an integer)
    int32_t tickCount;  // at least 2

    // The value of tick i, 0 <= i < tickCount.
    double tick(int32_t i) const { return (firstIndex + i) * step; }
    double low() const { return tick(0); }
    double high() const { return tick(tickCount - 1); }
};

// The smallest round step that is not below rough (a positive finite value),
// a rough step a hair above a round one taking that one.
double roundStep(double rough);

// An axis whose ticks enclose low to high (finite, low <= high, magnitudes
// up to 1e300), with about five steps between its ends.
AxisScale scaleFor(double low, double high);

#endif
