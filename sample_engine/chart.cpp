// Facts about a chart that layout and rendering share.
#include "chart.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr uint32_t kDefaultPalette[] = {0x3366cc, 0xdc3912, 0xff9900, 0x109618,
                                        0x990099, 0x0099c6, 0xdd4477, 0x66aa00};

}  // namespace

uint32_t seriesColour(const Chart &chart, size_t index) {
    const Series &series = chart.series[index];
    if (series.hasColour) {
        return series.colour;
    }
    if (!chart.palette.empty()) {
        return chart.palette[index % chart.palette.size()];
    }
    constexpr size_t kDefaultCount = sizeof kDefaultPalette / sizeof kDefaultPalette[0];
    return kDefaultPalette[index % kDefaultCount];
}

size_t slotCount(const Chart &chart) {
    size_t slots = std::max<size_t>(chart.labels.size(), 1);
    for (const Series &series : chart.series) {
        slots = std::max(slots, series.values.size());
    }
    return slots;
}

bool hasBars(const Chart &chart) {
    return std::any_of(chart.series.begin(), chart.series.end(),
                       [](const Series &series) { return series.kind == SeriesKind::bars; });
}

ValueRange valueRange(const Chart &chart) {
    bool found = false;
    ValueRange range{0.0, 0.0};
    for (const Series &series : chart.series) {
        for (double value : series.values) {
            if (!isfinite(value)) {
                continue;
            }
            range.low = found ? std::min(range.low, value) : value;
            range.high = found ? std::max(range.high, value) : value;
            found = true;
        }
    }
    if (!found) {
        return ValueRange{0.0, 1.0};
    }
    if (hasBars(chart)) {
        range.low = std::min(range.low, 0.0);
        range.high = std::max(range.high, 0.0);
    }
    return range;
}
