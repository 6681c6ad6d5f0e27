// The document frame, the title and the legend around the plot.
#include "svg_renderer.h"

#include "chart_layout.h"
#include "svg_numbers.h"
#include "svg_plot.h"
#include "svg_text.h"

namespace {

// Appends the XML declaration, the svg element and the white background.
void appendOpening(std::string &out, const Chart &chart) {
    std::string width = std::to_string(chart.width);
    std::string height = std::to_string(chart.height);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The viewBox repeats the width and height, so one drawing unit is one pixel at natural size.
    // Text that sets no font of its own inherits the family and size given here.
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
           "\" viewBox=\"0 0 " + width + " " + height +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect class=\"background\" width=\"" + width + "\" height=\"" + height +
           "\" fill=\"#ffffff\"/>\n";
}

// Appends the centred title, shortened to the width, if the chart has one.
void appendTitle(std::string &out, const Chart &chart, const ChartLayout &layout) {
    if (chart.title.empty()) {
        return;
    }
    out += "<text class=\"title\"";
    // Dividing by 2.0 keeps the half of an odd width: 801 gives 400.5.
    appendAttribute(out, "x", chart.width / 2.0);
    out += " y=\"28\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\" "
           "fill=\"#222222\">";
    // Shortening comes before escaping, so the limit counts characters as read and the cut can't
    // fall inside an entity such as &amp;.
    appendEscaped(out, shortenText(chart.title, layout.titleCharacters));
    out += "</text>\n";
}

// One legend row: a bar swatch or a line with a marker, then the name.
void appendLegendEntry(std::string &out, const Chart &chart, const ChartLayout &layout, size_t index) {
    const Series &series = chart.series[index];
    double x = layout.legendLeft;
    // y is the row's middle, on which swatch, line, marker and name are all aligned.
    double y = layout.top + 10.0 + kLegendRowHeight * static_cast<double>(index);
    // The shapes inherit both colours from the group. The line needs the stroke; the filled shapes
    // and the text turn it off, or it would thicken them.
    out += "<g class=\"entry\" fill=\"";
    appendColour(out, layout.colours[index]);
    out += "\" stroke=\"";
    appendColour(out, layout.colours[index]);
    out += "\">";
    if (series.kind == SeriesKind::bars) {
        out += "<rect stroke=\"none\" width=\"12\" height=\"12\"";
        // The 12-unit square spans x + 2 to x + 14 and y - 6 to y + 6, so its centre (x + 8, y) is
        // where a line's marker would sit.
        appendAttribute(out, "x", x + 2.0);
        appendAttribute(out, "y", y - 6.0);
        out += "/>";
    } else {
        out += "<line stroke-width=\"2\"";
        appendAttribute(out, "x1", x);
        appendAttribute(out, "x2", x + 16.0);
        appendAttribute(out, "y1", y);
        appendAttribute(out, "y2", y);
        out += "/><circle r=\"3\" stroke=\"none\"";
        appendAttribute(out, "cx", x + 8.0);
        appendAttribute(out, "cy", y);
        out += "/>";
    }
    out += "<text stroke=\"none\" fill=\"#222222\" dy=\"0.35em\"";
    appendAttribute(out, "x", x + 22.0);
    appendAttribute(out, "y", y);
    out += ">";
    appendEscaped(out, shortenText(series.name, layout.legendCharacters));
    out += "</text></g>\n";
}

// Appends one legend row per series, right of the plot.
void appendLegend(std::string &out, const Chart &chart, const ChartLayout &layout) {
    if (chart.series.empty()) {
        return;
    }
    out += "<g class=\"legend\">\n";
    // The index selects both the series and its colour, so layout.colours must hold an entry for
    // each series.
    for (size_t i = 0; i < chart.series.size(); ++i) {
        appendLegendEntry(out, chart, layout, i);
    }
    out += "</g>\n";
}

}  // namespace

// One layout is computed first and shared by the parts that need positions, which keeps them
// aligned. SVG paints in document order, so the call order is the stacking order: the background
// must come first, and lines are drawn over bars.
std::string renderSvg(const Chart &chart) {
    ChartLayout layout = layoutChart(chart);
    std::string out;
    appendOpening(out, chart);
    appendTitle(out, chart, layout);
    appendValueAxis(out, layout);
    appendBarSeries(out, chart, layout);
    appendLineSeries(out, chart, layout);
    appendCategoryAxis(out, chart, layout);
    appendLegend(out, chart, layout);
    out += "</svg>\n";
    return out;
}
