// Facts about a chart that layout and rendering share.
#include "chart.h"

#include <math.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

constexpr uint32_t kDefaultPalette[] = {0x3366cc, 0xdc3912, 0xff9900, 0x109618,
                                        0x990099, 0x0099c6, 0xdd4477, 0x66aa00};

// The shades of a palette colour, the colour itself first: the share of
// white (positive) or black (negative) mixed in, in percent.
constexpr int kShades[] = {0, 40, -30, 65, -50};
constexpr size_t kShadeCount = sizeof kShades / sizeof kShades[0];

// One channel (0 to 255) mixed with white or black by shade percent.
uint32_t shadeChannel(uint32_t channel, int shade) {
    if (shade >= 0) {
        return channel + (255u - channel) * static_cast<uint32_t>(shade) / 100u;
    }
    return channel - channel * static_cast<uint32_t>(-shade) / 100u;
}

// Candidate colour n: every palette colour in its first shade, then every
// one in the second, and so on.
uint32_t shadeOf(const std::vector<uint32_t> &palette, size_t n) {
    uint32_t colour = palette[n % palette.size()];
    int shade = kShades[n / palette.size()];
    uint32_t red = shadeChannel((colour >> 16) & 0xFFu, shade);
    uint32_t green = shadeChannel((colour >> 8) & 0xFFu, shade);
    uint32_t blue = shadeChannel(colour & 0xFFu, shade);
    return (red << 16) | (green << 8) | blue;
}

}  // namespace

std::vector<uint32_t> seriesColours(const Chart &chart) {
    std::vector<uint32_t> palette = chart.palette;
    if (palette.empty()) {
        palette.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
    }
    std::set<uint32_t> used;
    for (const Series &series : chart.series) {
        if (series.hasColour) {
            used.insert(series.colour);
        }
    }
    size_t candidates = palette.size() * kShadeCount;
    size_t next = 0;  // candidates before next are used
    std::vector<uint32_t> colours;
    colours.reserve(chart.series.size());
    for (const Series &series : chart.series) {
        if (series.hasColour) {
            colours.push_back(series.colour);
            continue;
        }
        while (next < candidates && used.count(shadeOf(palette, next)) != 0) {
            ++next;
        }
        // With every shade used, the shades repeat in order.
        uint32_t colour = shadeOf(palette, next < candidates ? next : colours.size() % candidates);
        used.insert(colour);
        colours.push_back(colour);
    }
    return colours;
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
