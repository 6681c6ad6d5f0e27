// Choosing the axis range and its ticks.
#include "axis_scale.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr double kTargetSteps = 5.0;
// Below these spans the ticks could no longer be told apart.
constexpr double kSmallestSpan = 1e-290;
constexpr double kSmallestRelativeSpan = 1e-9;
constexpr int32_t kMostTicks = 64;

}  // namespace

double roundStep(double rough) {
    double power = pow(10.0, floor(log10(rough)));
    double fraction = rough / power;
    while (fraction > 10.0) {
        power *= 10.0;
        fraction /= 10.0;
    }
    if (fraction <= 1.0) return power;
    if (fraction <= 2.0) return 2.0 * power;
    if (fraction <= 5.0) return 5.0 * power;
    return 10.0 * power;
}

AxisScale scaleFor(double low, double high) {
    double magnitude = std::max(fabs(low), fabs(high));
    if (high <= low) {
        double pad = magnitude > 0.0 ? magnitude * 0.1 : 1.0;
        low -= pad;
        high += pad;
    }
    double shortest = std::max(kSmallestSpan, magnitude * kSmallestRelativeSpan);
    if (high - low < shortest) {
        double pad = (shortest - (high - low)) / 2.0;
        low -= pad;
        high += pad;
    }
    double step = roundStep((high - low) / kTargetSteps);
    double firstIndex = floor(low / step);
    double lastIndex = ceil(high / step);
    double ticks = std::min(std::max(lastIndex - firstIndex + 1.0, 2.0),
                            static_cast<double>(kMostTicks));
    return AxisScale{step, firstIndex, static_cast<int32_t>(ticks)};
}
