// The plot area's parts: grid and value ticks, series, axes and labels.
#ifndef PLOTVANE_SAMPLE_SVG_PLOT_H
#define PLOTVANE_SAMPLE_SVG_PLOT_H

#include <string>

#include "chart.h"
#include "chart_layout.h"

// Horizontal grid lines with the value axis's tick marks and tick texts, and
// the axis's power of ten above it when it has one.
void appendValueAxis(std::string &out, const ChartLayout &layout);

// Every bar series, side by side in each slot, rising or falling from 0.
void appendBarSeries(std::string &out, const Chart &chart, const ChartLayout &layout);

// Every line series as a path through the slot centres, reduced where points
// crowd a pixel column, with a marker at each point when they are far enough
// apart; a non-finite value breaks the path.
void appendLineSeries(std::string &out, const Chart &chart, const ChartLayout &layout);

// The two axis lines, the category labels under the plot as planned, and
// the note when only some labels are drawn.
void appendCategoryAxis(std::string &out, const Chart &chart, const ChartLayout &layout);

#endif
