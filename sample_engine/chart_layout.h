// Where the parts of a chart go: title, plot area, legend, category labels
// and the mapping of values to the vertical axis.
#ifndef PLOTVANE_SAMPLE_CHART_LAYOUT_H
#define PLOTVANE_SAMPLE_CHART_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "axis_scale.h"
#include "category_labels.h"
#include "chart.h"
#include "tick_labels.h"

// Estimated advance of one character at the drawing's 12-pixel font.
constexpr double kCharacterWidth = 7.0;
constexpr double kLegendRowHeight = 20.0;

struct ChartLayout {
    double left, top, width, height;  // the plot area
    double legendLeft;                // the legend's column, right of the plot
    size_t legendCharacters;          // series names are cut to this length
    size_t titleCharacters;           // the title is cut to this length
    size_t slots;                     // category slots along the x axis
    AxisScale scale;
    TickLabels ticks;
    CategoryPlan categories;
    std::vector<uint32_t> colours;    // of each series

    double bottom() const { return top + height; }
    double right() const { return left + width; }
    double slotWidth() const { return width / static_cast<double>(slots); }
    // The x coordinate of the middle of slot i.
    double slotCentre(size_t i) const { return left + (static_cast<double>(i) + 0.5) * slotWidth(); }
    // The y coordinate of value, clamped to the plot area.
    double valueY(double value) const;
};

ChartLayout layoutChart(const Chart &chart);

#endif
