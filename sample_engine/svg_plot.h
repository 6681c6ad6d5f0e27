// The plot area's parts: grid and value ticks, series, axes and labels.
#ifndef PLOTVANE_SAMPLE_SVG_PLOT_H
#define PLOTVANE_SAMPLE_SVG_PLOT_H

#include <string>

#include "chart.h"
#include "chart_layout.h"

// Horizontal grid lines with the value axis's tick marks and tick values.
void appendValueAxis(std::string &out, const ChartLayout &layout);

// Every bar series, side by side in each slot, rising or falling from 0.
void appendBarSeries(std::string &out, const Chart &chart, const ChartLayout &layout);

// Every line series as a path through the slot centres, with a marker at
// each point; a non-finite value breaks the path.
void appendLineSeries(std::string &out, const Chart &chart, const ChartLayout &layout);

// The two axis lines and the category labels under the plot.
void appendCategoryAxis(std::string &out, const Chart &chart, const ChartLayout &layout);

#endif
