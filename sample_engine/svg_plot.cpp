// Drawing inside and along the plot area.
#include "svg_plot.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "line_points.h"
#include "svg_numbers.h"
#include "svg_text.h"

namespace {

// Markers are drawn when points are at least this far apart.
constexpr double kMarkerSpacing = 8.0;
// From the axis to the baseline of a level label, and to the end of a slanted one.
constexpr double kLevelLabelDrop = 20.0;
constexpr double kSlantedLabelDrop = 12.0;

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
    // The group stays open, and the caller must append "</g>" after the series' shapes. Fill and
    // stroke both carry the colour, so each shape switches off the one it does not want.
    out += "<g class=\"series ";
    out += kind;
    out += "\" fill=\"";
    appendColour(out, colour);
    out += "\" stroke=\"";
    appendColour(out, colour);
    out += "\"><title>";
    // The name comes from the caller of the engine, so it is escaped before it goes into the
    // markup.
    appendEscaped(out, series.name);
    out += "</title>\n";
}

// Appends one bar between the heights y0 and y1.
void appendBar(std::string &out, double x, double width, double y0, double y1) {
    out += "<rect";
    appendAttribute(out, "x", x);
    // SVG wants the top edge and a height that is not negative, whichever way the bar points. With
    // y0 at 200, a y1 of 120 gives y 120 and height 80, and a y1 of 260 gives y 200 and height 60.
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
        out += "<text class=\"tick-value\"";
        appendAttribute(out, "x", layout.left - 8.0);
        appendAttribute(out, "y", layout.valueY(layout.scale.tick(i)));
        out += " dy=\"0.35em\">";
        // The texts run parallel to the scale's ticks, so there must be at least tickCount of
        // them.
        appendEscaped(out, layout.ticks.texts[static_cast<size_t>(i)]);
        out += "</text>\n";
    }
    // The multiplier sits inside the group that aligns text to its end, so it sets its own anchor
    // to start at the plot's left edge.
    if (!layout.ticks.multiplier.empty()) {
        out += "<text class=\"tick-multiplier\" text-anchor=\"start\"";
        appendAttribute(out, "x", layout.left);
        appendAttribute(out, "y", layout.top - 6.0);
        out += '>';
        appendEscaped(out, layout.ticks.multiplier);
        out += "</text>\n";
    }
    out += "</g>\n";
}

void appendBarSeries(std::string &out, const Chart &chart, const ChartLayout &layout) {
    // The bar series are counted first because the width of every bar depends on how many share a
    // slot.
    size_t barSeries = static_cast<size_t>(
        std::count_if(chart.series.begin(), chart.series.end(),
                      [](const Series &series) { return series.kind == SeriesKind::bars; }));
    if (barSeries == 0) {
        return;
    }
    // Bars fill 80 percent of a slot and leave the rest as a gap. With slots 50 wide and two bar
    // series, the group is 40 and each bar 20, at offsets -20 and 0 from the slot's centre.
    double group = layout.slotWidth() * 0.8;
    double barWidth = group / static_cast<double>(barSeries);
    // Bars grow from zero, or from the nearest end of the scale when zero lies outside it: a scale
    // from 10 to 50 gives a base of 10, one from -50 to -10 a base of -10.
    double base = layout.valueY(std::min(std::max(0.0, layout.scale.low()), layout.scale.high()));
    // Counts bar series alone, while s also counts lines and indexes the colours. A line between
    // two bar series therefore leaves no empty place in the group.
    size_t position = 0;
    for (size_t s = 0; s < chart.series.size(); ++s) {
        const Series &series = chart.series[s];
        if (series.kind != SeriesKind::bars) {
            continue;
        }
        openSeries(out, "bars", series, layout.colours[s]);
        double offset = -group / 2.0 + barWidth * static_cast<double>(position);
        for (size_t i = 0; i < series.values.size(); ++i) {
            double value = series.values[i];
            // A value that is not finite draws nothing, and the other bars keep their places
            // because x comes from the index.
            if (isfinite(value)) {
                appendBar(out, layout.slotCentre(i) + offset, barWidth, base, layout.valueY(value));
            }
        }
        out += "</g>\n";
        ++position;
    }
}

void appendLineSeries(std::string &out, const Chart &chart, const ChartLayout &layout) {
    // Lines are thinned only when slots are narrower than a quarter pixel, so whenever markers are
    // on, points holds every finite value.
    bool markers = layout.slotWidth() >= kMarkerSpacing;
    for (size_t s = 0; s < chart.series.size(); ++s) {
        const Series &series = chart.series[s];
        if (series.kind != SeriesKind::line) {
            continue;
        }
        openSeries(out, "line", series, layout.colours[s]);
        std::vector<size_t> points = linePoints(series.values, layout.slotWidth());
        if (!points.empty()) {
            out += "<path fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\" d=\"";
            // False at the start and after each break, which makes the next point a move instead
            // of a line. The values 1, NaN, 3 give "M" for the first and "M" again for the third,
            // so nothing joins them across the gap.
            bool drawing = false;
            for (size_t n = 0; n < points.size(); ++n) {
                size_t i = points[n];
                if (i == kPathBreak) {
                    drawing = false;
                    continue;
                }
                // The first entry is never a break, so the path data begins directly with "M" and
                // each later point gets one separating space.
                if (n > 0) {
                    out += ' ';
                }
                out += drawing ? "L " : "M ";
                appendCoordinate(out, layout.slotCentre(i));
                out += ' ';
                appendCoordinate(out, layout.valueY(series.values[i]));
                drawing = true;
            }
            out += "\"/>\n";
        }
        for (size_t n = 0; markers && n < points.size(); ++n) {
            size_t i = points[n];
            if (i != kPathBreak) {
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
    out += "</g>\n";
    const CategoryPlan &plan = layout.categories;
    out += plan.slanted ? "<g class=\"category-axis slanted\" text-anchor=\"end\" fill=\"#333333\">\n"
                        : "<g class=\"category-axis\" text-anchor=\"middle\" fill=\"#333333\">\n";
    for (size_t n = 0; n < plan.shown.size(); ++n) {
        // Two indices are in play: n walks the plan's parallel lists, while i is the category
        // itself and selects the label and its slot.
        size_t i = plan.shown[n];
        double x = layout.slotCentre(i);
        out += "<text class=\"label\"";
        appendAttribute(out, "x", x);
        if (plan.slanted) {
            double y = layout.bottom() + kSlantedLabelDrop;
            appendAttribute(out, "y", y);
            // The text turns about its own anchor, which is its end, so it rises from the lower
            // left and finishes under the middle of its slot.
            out += " transform=\"rotate(-45 ";
            appendCoordinate(out, x);
            out += ' ';
            appendCoordinate(out, y);
            out += ")\"";
        } else {
            appendAttribute(out, "y", layout.bottom() + kLevelLabelDrop);
        }
        out += '>';
        // The label is shortened before it is escaped, so the limit counts the label's own
        // characters and cannot cut an escape sequence in half.
        appendEscaped(out, shortenText(chart.labels[i], plan.characters[n]));
        out += "</text>\n";
    }
    if (!plan.note.empty()) {
        out += "<text class=\"label-note\" text-anchor=\"end\" font-size=\"11\" fill=\"#666666\"";
        appendAttribute(out, "x", layout.right());
        // Measured up from the lower edge of the band: with bottom() at 300 and a band of 60, the
        // note's baseline is at 356.
        appendAttribute(out, "y", layout.bottom() + plan.band - 4.0);
        out += '>';
        appendEscaped(out, plan.note);
        out += "</text>\n";
    }
    out += "</g>\n";
}
