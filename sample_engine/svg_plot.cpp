// Drawing inside and along the plot area.
#include "svg_plot.h"

#include <math.h>

#include <algorithm>

#include "svg_numbers.h"
#include "svg_text.h"

namespace {

// Appends a line element from (x1, y1) to (x2, y2).
void appendLine(std::string &out, double x1, double y1, double x2, double y2) {
    out += "<line";
    appendAttribute(out, "x1", x1);
    appendAttribute(out, "y1", y1);
    appendAttribute(out, "x2", x2);
    appendAttribute(out, "y2", y2);
    out += "/>\n";
}

// Opens a series group with its class, colour and a tooltip of its name.
void openSeries(std::string &out, const char *kind, const Series &series, uint32_t colour) {
    out += "<g class=\"series ";
    out += kind;
    out += "\" fill=\"";
    appendColour(out, colour);
    out += "\" stroke=\"";
    appendColour(out, colour);
    out += "\"><title>";
    appendEscaped(out, series.name);
    out += "</title>\n";
}

// Appends one bar between the heights y0 and y1.
void appendBar(std::string &out, double x, double width, double y0, double y1) {
    out += "<rect";
    appendAttribute(out, "x", x);
    appendAttribute(out, "y", std::min(y0, y1));
    appendAttribute(out, "width", width);
    appendAttribute(out, "height", fabs(y1 - y0));
    out += " stroke=\"none\"/>\n";
}

}  // namespace

void appendValueAxis(std::string &out, const ChartLayout &layout) {
    out += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (int32_t i = 0; i < layout.scale.tickCount; ++i) {
        double y = layout.valueY(layout.scale.tick(i));
        appendLine(out, layout.left, y, layout.right(), y);
    }
    out += "</g>\n<g class=\"ticks\" stroke=\"#333333\" stroke-width=\"1\">\n";
    for (int32_t i = 0; i < layout.scale.tickCount; ++i) {
        double y = layout.valueY(layout.scale.tick(i));
        appendLine(out, layout.left - 5.0, y, layout.left, y);
    }
    out += "</g>\n<g class=\"value-axis\" text-anchor=\"end\" fill=\"#333333\">\n";
    for (int32_t i = 0; i < layout.scale.tickCount; ++i) {
        double value = layout.scale.tick(i);
        out += "<text class=\"tick-value\"";
        appendAttribute(out, "x", layout.left - 8.0);
        appendAttribute(out, "y", layout.valueY(value));
        out += " dy=\"0.35em\">";
        appendTickValue(out, value);
        out += "</text>\n";
    }
    out += "</g>\n";
}

void appendBarSeries(std::string &out, const Chart &chart, const ChartLayout &layout) {
    size_t barSeries = static_cast<size_t>(
        std::count_if(chart.series.begin(), chart.series.end(),
                      [](const Series &series) { return series.kind == SeriesKind::bars; }));
    if (barSeries == 0) {
        return;
    }
    double group = layout.slotWidth() * 0.8;
    double barWidth = group / static_cast<double>(barSeries);
    double base = layout.valueY(std::min(std::max(0.0, layout.scale.low()), layout.scale.high()));
    size_t position = 0;
    for (size_t s = 0; s < chart.series.size(); ++s) {
        const Series &series = chart.series[s];
        if (series.kind != SeriesKind::bars) {
            continue;
        }
        openSeries(out, "bars", series, seriesColour(chart, s));
        double offset = -group / 2.0 + barWidth * static_cast<double>(position);
        for (size_t i = 0; i < series.values.size(); ++i) {
            double value = series.values[i];
            if (isfinite(value)) {
                appendBar(out, layout.slotCentre(i) + offset, barWidth, base, layout.valueY(value));
            }
        }
        out += "</g>\n";
        ++position;
    }
}

void appendLineSeries(std::string &out, const Chart &chart, const ChartLayout &layout) {
    for (size_t s = 0; s < chart.series.size(); ++s) {
        const Series &series = chart.series[s];
        if (series.kind != SeriesKind::line) {
            continue;
        }
        openSeries(out, "line", series, seriesColour(chart, s));
        std::string path;
        bool drawing = false;
        for (size_t i = 0; i < series.values.size(); ++i) {
            double value = series.values[i];
            if (!isfinite(value)) {
                drawing = false;
                continue;
            }
            path += drawing ? " L " : (path.empty() ? "M " : " M ");
            appendCoordinate(path, layout.slotCentre(i));
            path += ' ';
            appendCoordinate(path, layout.valueY(value));
            drawing = true;
        }
        if (!path.empty()) {
            out += "<path fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\" d=\"";
            out += path;
            out += "\"/>\n";
        }
        for (size_t i = 0; i < series.values.size(); ++i) {
            if (isfinite(series.values[i])) {
                out += "<circle r=\"3\" stroke=\"none\"";
                appendAttribute(out, "cx", layout.slotCentre(i));
                appendAttribute(out, "cy", layout.valueY(series.values[i]));
                out += "/>\n";
            }
        }
        out += "</g>\n";
    }
}

void appendCategoryAxis(std::string &out, const Chart &chart, const ChartLayout &layout) {
    out += "<g class=\"axes\" stroke=\"#333333\" stroke-width=\"1\">\n";
    appendLine(out, layout.left, layout.top, layout.left, layout.bottom());
    appendLine(out, layout.left, layout.bottom(), layout.right(), layout.bottom());
    out += "</g>\n<g class=\"category-axis\" text-anchor=\"middle\" fill=\"#333333\">\n";
    for (size_t i = 0; i < chart.labels.size(); i += layout.labelStride) {
        out += "<text class=\"label\"";
        appendAttribute(out, "x", layout.slotCentre(i));
        appendAttribute(out, "y", layout.bottom() + 20.0);
        out += '>';
        appendEscaped(out, chart.labels[i]);
        out += "</text>\n";
    }
    out += "</g>\n";
}
