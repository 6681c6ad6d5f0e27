// Sizes the plot area from the chart's size, title, tick labels and legend.
#include "chart_layout.h"

#include <math.h>

#include <algorithm>

#include "svg_text.h"

namespace {

constexpr double kMargin = 16.0;
constexpr double kTitleBand = 44.0;
constexpr double kTickLabelBand = 64.0;
constexpr double kCategoryLabelBand = 36.0;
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

// Draw every n-th category label so that the drawn ones do not overlap.
size_t labelStride(const Chart &chart, double plotWidth, size_t slots) {
    size_t longest = 1;
    for (const std::string &label : chart.labels) {
        longest = std::max(longest, textLength(label));
    }
    double labelWidth = kCharacterWidth * static_cast<double>(std::min<size_t>(longest, 1000)) + 8.0;
    double perLabel = plotWidth / static_cast<double>(slots);
    double stride = ceil(labelWidth / perLabel);
    if (!(stride >= 1.0)) {
        return 1;
    }
    if (stride >= static_cast<double>(slots)) {
        return slots;
    }
    return static_cast<size_t>(stride);
}

}  // namespace

double ChartLayout::valueY(double value) const {
    double y = top + (scale.high() - value) / (scale.high() - scale.low()) * height;
    return std::min(std::max(y, top), bottom());
}

ChartLayout layoutChart(const Chart &chart) {
    ChartLayout layout{};
    double legend = legendWidth(chart);
    layout.left = kTickLabelBand;
    layout.top = chart.title.empty() ? kMargin : kTitleBand;
    double rightBand = legend > 0.0 ? legend + 2.0 * kMargin : kMargin;
    layout.width = std::max(chart.width - layout.left - rightBand, 1.0);
    layout.height = std::max(chart.height - layout.top - kCategoryLabelBand, 1.0);
    layout.legendLeft = layout.right() + kMargin;
    double nameRoom = (legend - kLegendSwatch) / kCharacterWidth;
    layout.legendCharacters = nameRoom >= 1.0 ? static_cast<size_t>(nameRoom) : 1;
    layout.slots = slotCount(chart);
    layout.labelStride = labelStride(chart, layout.width, layout.slots);
    ValueRange range = valueRange(chart);
    layout.scale = scaleFor(range.low, range.high);
    return layout;
}
