// Choosing the axis range and its ticks. Only exact operations (the four
// operations, floor, ceil, round, frexp) and literals go into a tick, so
// every platform's build draws the same axis: a C runtime's pow and log10
// may differ in the last bit, and that bit decides a floor at a boundary.
#include "axis_scale.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr double kTargetSteps = 5.0;
// Below these spans the ticks could no longer be told apart.
constexpr double kSmallestSpan = 1e-290;
constexpr double kSmallestRelativeSpan = 1e-9;
constexpr int32_t kMostTicks = 64;
// A rough step or a tick index this close above a round one (relatively, or
// in index units) is taken as on it: both come out of rounded arithmetic.
constexpr double kBoundaryTolerance = 1e-9;
constexpr int kLargestExponent = 308;

// The powers of ten that doubles hold exactly, 10^0 to 10^22.
constexpr double kExactPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactSpan = 22;
// 10^(22k) and 10^(-22k) for k = 0 to 14, each literal the nearest double.
constexpr double kLargePowers[] = {1e0, 1e22, 1e44, 1e66, 1e88, 1e110, 1e132, 1e154, 1e176, 1e198, 1e220, 1e242, 1e264, 1e286, 1e308};
constexpr double kSmallPowers[] = {1e0, 1e-22, 1e-44, 1e-66, 1e-88, 1e-110, 1e-132, 1e-154, 1e-176, 1e-198, 1e-220, 1e-242, 1e-264, 1e-286, 1e-308};

// 10^exponent, |exponent| <= 308: the nearest double up to 10^22 and down to
// 10^-22, within two roundings of it beyond.
double powerOfTen(int exponent) {
    int magnitude = exponent < 0 ? -exponent : exponent;
    double exact = kExactPowers[magnitude % kExactSpan];
    if (exponent >= 0) {
        return kLargePowers[magnitude / kExactSpan] * exact;
    }
    return kSmallPowers[magnitude / kExactSpan] / exact;
}

// The exponent e with 10^e <= value < 10^(e+1) as doubles, for a positive
// finite value: estimated from the binary exponent, then settled by compares.
int decimalExponent(double value) {
    int binaryExponent = 0;
    frexp(value, &binaryExponent);  // value = f * 2^binaryExponent, 0.5 <= f < 1
    constexpr double kLog10Of2 = 0.30102999566398120;
    int exponent = static_cast<int>(floor((binaryExponent - 1) * kLog10Of2));
    exponent = std::min(std::max(exponent, -kLargestExponent), kLargestExponent);
    while (exponent < kLargestExponent && powerOfTen(exponent + 1) <= value) {
        ++exponent;
    }
    while (exponent > -kLargestExponent && powerOfTen(exponent) > value) {
        --exponent;
    }
    return exponent;
}

// The lowest and highest tick index for a quotient value / step: an index
// within the tolerance of an integer is that integer.
double lowIndex(double quotient) {
    double nearest = round(quotient);
    return fabs(quotient - nearest) <= kBoundaryTolerance ? nearest : floor(quotient);
}

double highIndex(double quotient) {
    double nearest = round(quotient);
    return fabs(quotient - nearest) <= kBoundaryTolerance ? nearest : ceil(quotient);
}

// A round step as its mantissa (1, 2 or 5) and power of ten.
struct RoundStep {
    int32_t mantissa;
    int exponent;
};

// The smallest round step that is not below rough, as mantissa and exponent.
RoundStep roundStepParts(double rough) {
    int exponent = decimalExponent(rough);
    double fraction = rough / powerOfTen(exponent);  // from 1 to 10
    constexpr double kSlack = 1.0 + kBoundaryTolerance;
    if (fraction <= kSlack) return RoundStep{1, exponent};
    if (fraction <= 2.0 * kSlack) return RoundStep{2, exponent};
    if (fraction <= 5.0 * kSlack) return RoundStep{5, exponent};
    return RoundStep{1, exponent + 1};
}

// The step's value: mantissa times the power of ten.
double stepValue(RoundStep step) {
    if (step.exponent > kLargestExponent) {
        return 10.0 * powerOfTen(kLargestExponent);
    }
    return step.mantissa * powerOfTen(step.exponent);
}

}  // namespace

double roundStep(double rough) { return stepValue(roundStepParts(rough)); }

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
    RoundStep parts = roundStepParts((high - low) / kTargetSteps);
    double step = stepValue(parts);
    double firstIndex = lowIndex(low / step);
    double lastIndex = highIndex(high / step);
    double ticks = std::min(std::max(lastIndex - firstIndex + 1.0, 2.0),
                            static_cast<double>(kMostTicks));
    return AxisScale{step, parts.mantissa, static_cast<int32_t>(parts.exponent), firstIndex,
                     static_cast<int32_t>(ticks)};
}
