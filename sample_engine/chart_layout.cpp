// Sizes the plot area from the chart's size, title, tick labels, category
// labels and legend.
#include "chart_layout.h"

#include <math.h>

#include <algorithm>

#include "svg_text.h"

namespace {

constexpr double kMargin = 16.0;
constexpr double kTitleBand = 44.0;
// Estimated advance of a digit at 12 pixels, and of a character of the
// 16-pixel bold title.
constexpr double kDigitWidth = 7.7;
constexpr double kTitleCharacterWidth = 10.0;
constexpr double kTickGap = 8.0;  // from a tick text to the axis
constexpr double kMultiplierBand = 12.0;
constexpr double kLegendSwatch = 28.0;  // the swatch and its gap before the name
constexpr size_t kLongestLegendName = 40;

// Width of the legend column: the longest name (cut to a fourth of the
// chart's width at most), or 0 when there are no series.
double legendWidth(const Chart &chart) {
    if (chart.series.empty()) {
        return 0.0;
    }
    size_t longest = 1;
    for (const Series &series : chart.series) {
        longest = std::max(longest, textLength(series.name));
    }
    longest = std::min(longest, kLongestLegendName);
    double wanted = kLegendSwatch + kCharacterWidth * static_cast<double>(longest);
    return std::min(wanted, chart.width / 4.0);
}

// The characters that fit in room pixels at width each, at least 1.
size_t charactersIn(double room, double width) {
    double fits = floor(room / width);
    return fits >= 1.0 ? static_cast<size_t>(std::min(fits, 1e6)) : 1;
}

}  // namespace

double ChartLayout::valueY(double value) const {
    double y = top + (scale.high() - value) / (scale.high() - scale.low()) * height;
    return std::min(std::max(y, top), bottom());
}

ChartLayout layoutChart(const Chart &chart) {
    ChartLayout layout{};
    ValueRange range = valueRange(chart);
    layout.scale = scaleFor(range.low, range.high);
    layout.ticks = tickLabels(layout.scale);
    layout.colours = seriesColours(chart);
    double legend = legendWidth(chart);
    // The tick band holds the widest tick text, capped at a third of the width.
    double tickBand = kDigitWidth * static_cast<double>(layout.ticks.widest) + kTickGap + kMargin / 2.0;
    layout.left = std::min(tickBand, chart.width / 3.0);
    layout.top = chart.title.empty() ? kMargin : kTitleBand;
    if (!layout.ticks.multiplier.empty()) {
        layout.top += kMultiplierBand;  // the axis's power of ten goes above it
    }
    layout.titleCharacters = charactersIn(chart.width - 2.0 * kMargin, kTitleCharacterWidth);
    double rightBand = legend > 0.0 ? legend + 2.0 * kMargin : kMargin;
    layout.width = std::max(chart.width - layout.left - rightBand, 1.0);
    layout.legendLeft = layout.right() + kMargin;
    layout.legendCharacters = charactersIn(legend - kLegendSwatch, kCharacterWidth);
    layout.slots = slotCount(chart);
    layout.categories = planCategoryLabels(chart.labels, layout.slotWidth(), layout.slotCentre(0),
                                           chart.height);
    layout.height = std::max(chart.height - layout.top - layout.categories.band, 1.0);
    return layout;
}
