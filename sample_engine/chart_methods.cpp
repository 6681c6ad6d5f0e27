// The methods: create, describe, draw and free charts, and tell the version.
// Each reads and checks all its arguments before it changes anything, and
// looks its chart up only after the last reading: a reading runs Python code
// (a __float__, an encode, an __iter__), and that code can free the chart,
// through callMethod or on another thread while the reading lets the
// interpreter lock go. A chart pointer is never held across a table call.
#include "chart_methods.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <utility>

#include "chart_registry.h"
#include "held_values.h"
#include "svg_renderer.h"

namespace {

constexpr char kVersion[] = "plotvane sample engine 1.0";
constexpr int32_t kSmallestSide = 64;
constexpr int32_t kLargestSide = 16384;
constexpr double kLargestValue = 1e300;
constexpr int32_t kLargestColour = 0xFFFFFF;
constexpr char kColourKind[] = "a colour (an integer or a text such as \"0x3366cc\")";

// Argument 2, the id of the chart the method works on.
bool readChartId(MethodCall &call, int32_t *id) {
    return call.readInt(2, "chart id", "an integer", id);
}

// The chart with that id, looked up after every reading; null after writing
// the failure.
Chart *chartOf(MethodCall &call, int32_t id) {
    Chart *chart = findChart(id);
    if (chart == nullptr) {
        call.fail("argument 2 (chart id): no chart has the id %d", static_cast<int>(id));
    }
    return chart;
}

// A width or height in pixels.
bool readSide(MethodCall &call, int32_t position, const char *role, int32_t *side) {
    if (!call.readInt(position, role, "an integer", side)) {
        return false;
    }
    if (*side < kSmallestSide || *side > kLargestSide) {
        call.fail("argument %d (%s) must be from %d to %d, got %d", static_cast<int>(position), role,
                  static_cast<int>(kSmallestSide), static_cast<int>(kLargestSide),
                  static_cast<int>(*side));
        return false;
    }
    return true;
}

// A count of labels, values or series for a message: each came from an
// array of at most INT32_MAX items.
int countOf(size_t count) { return count <= INT32_MAX ? static_cast<int>(count) : INT32_MAX; }

// Whether value is a colour 0xRRGGBB.
bool isColour(int32_t value) { return value >= 0 && value <= kLargestColour; }

// A colour 0xRRGGBB given as a number or as hexadecimal text.
bool readColour(MethodCall &call, int32_t position, uint32_t *colour) {
    int32_t value = 0;
    if (!call.readInt(position, "colour", kColourKind, &value)) {
        return false;
    }
    if (!isColour(value)) {
        call.fail("argument %d (colour) must be from 0x000000 to 0xffffff, got 0x%x",
                  static_cast<int>(position), static_cast<unsigned>(value));
        return false;
    }
    *colour = static_cast<uint32_t>(value);
    return true;
}

// version(): the engine's name and version as text.
int32_t runVersion(MethodCall &call) {
    return call.table().fromString(kVersion, call.result());
}

// createChart(width, height): a new empty chart; returns its id.
int32_t runCreateChart(MethodCall &call) {
    int32_t width = 0, height = 0;
    if (!readSide(call, 2, "width", &width) || !readSide(call, 3, "height", &height)) {
        return 0;
    }
    auto chart = std::make_unique<Chart>();
    chart->width = width;
    chart->height = height;
    int32_t id = addChart(std::move(chart));
    if (id == 0) {
        return call.fail("every chart id has been used");
    }
    return call.table().fromInt(id, call.result());
}

// setTitle(chart id, title): the title above the plot; empty for none.
int32_t runSetTitle(MethodCall &call) {
    int32_t id = 0;
    HeldString title(call.table());
    if (!readChartId(call, &id) || !call.readText(3, "title", &title)) {
        return 0;
    }
    Chart *chart = chartOf(call, id);
    if (chart == nullptr) {
        return 0;
    }
    chart->title = title.text();
    return 1;
}

// setLabels(chart id, labels): the category labels under the plot, one per
// value of every series; an empty sequence removes them.
int32_t runSetLabels(MethodCall &call) {
    int32_t id = 0;
    HeldStringArray labels(call.table());
    if (!readChartId(call, &id) || !call.readTexts(3, "labels", &labels)) {
        return 0;
    }
    std::vector<std::string> copied;
    copied.reserve(static_cast<size_t>(labels.size()));
    for (int32_t i = 0; i < labels.size(); ++i) {
        const char *label = labels.data()[i];
        copied.emplace_back(label != nullptr ? label : "");  // a null item reads as no text
    }
    Chart *chart = chartOf(call, id);
    if (chart == nullptr) {
        return 0;
    }
    for (size_t s = 0; s < chart->series.size() && !copied.empty(); ++s) {
        size_t values = chart->series[s].values.size();
        if (values != copied.size()) {
            return call.fail("argument 3 (labels): %d labels, but series %d has %d values; "
                             "give one label per value", countOf(copied.size()), countOf(s),
                             countOf(values));
        }
    }
    chart->labels = std::move(copied);
    return 1;
}

// setPalette(chart id, colours): the colours of series without their own.
int32_t runSetPalette(MethodCall &call) {
    int32_t id = 0;
    HeldIntArray colours(call.table());
    if (!readChartId(call, &id) || !call.readInts(3, "colours", "a sequence of colours", &colours)) {
        return 0;
    }
    std::vector<uint32_t> palette;
    palette.reserve(static_cast<size_t>(colours.size()));
    for (int32_t i = 0; i < colours.size(); ++i) {
        int32_t colour = colours.data()[i];
        if (!isColour(colour)) {
            return call.fail("argument 3 (colours): item %d must be from 0x000000 to 0xffffff, got 0x%x",
                             static_cast<int>(i), static_cast<unsigned>(colour));
        }
        palette.push_back(static_cast<uint32_t>(colour));
    }
    Chart *chart = chartOf(call, id);
    if (chart == nullptr) {
        return 0;
    }
    chart->palette = std::move(palette);
    return 1;
}

// addLine and addBars: chart id, series name, values and an optional colour;
// one value per label when the chart has labels.
int32_t addSeries(MethodCall &call, SeriesKind kind) {
    int32_t id = 0;
    HeldString name(call.table());
    HeldDoubleArray values(call.table());
    if (!readChartId(call, &id) || !call.readText(3, "series name", &name) ||
        !call.readDoubles(4, "values", &values)) {
        return 0;
    }
    Series series;
    series.kind = kind;
    series.name = name.text();
    series.values.assign(values.data(), values.data() + values.size());
    for (size_t i = 0; i < series.values.size(); ++i) {
        double value = series.values[i];
        if (isfinite(value) && fabs(value) > kLargestValue) {
            return call.fail("argument 4 (values): item %d is %g, outside -1e300 to 1e300",
                             static_cast<int>(i), value);
        }
    }
    if (call.count() == 5) {
        if (!readColour(call, 5, &series.colour)) {
            return 0;
        }
        series.hasColour = true;
    }
    Chart *chart = chartOf(call, id);
    if (chart == nullptr) {
        return 0;
    }
    size_t labels = chart->labels.size();
    if (labels != 0 && labels != series.values.size()) {
        return call.fail("argument 4 (values): %d values for %d labels; give one value per label "
                         "(NaN leaves a gap)", countOf(series.values.size()), countOf(labels));
    }
    chart->series.push_back(std::move(series));
    return 1;
}

// addLine(chart id, name, values[, colour]): a line series.
int32_t runAddLine(MethodCall &call) { return addSeries(call, SeriesKind::line); }

// addBars(chart id, name, values[, colour]): a bar series.
int32_t runAddBars(MethodCall &call) { return addSeries(call, SeriesKind::bars); }

// render(chart id): the chart as the bytes of an SVG document.
int32_t runRender(MethodCall &call) {
    int32_t id = 0;
    if (!readChartId(call, &id)) {
        return 0;
    }
    const Chart *chart = chartOf(call, id);
    if (chart == nullptr) {
        return 0;
    }
    std::string svg = renderSvg(*chart);
    if (svg.size() > static_cast<size_t>(INT32_MAX)) {
        return call.fail("the drawing is larger than 2 GiB");
    }
    return call.table().fromBytes(svg.data(), static_cast<int32_t>(svg.size()), call.result());
}

// freeChart(chart id): deletes the chart; its id is not used again.
int32_t runFreeChart(MethodCall &call) {
    int32_t id = 0;
    if (!readChartId(call, &id)) {
        return 0;
    }
    if (!removeChart(id)) {
        return call.fail("argument 2 (chart id): no chart has the id %d", static_cast<int>(id));
    }
    return 1;
}

constexpr char kChartSeries[] = "4 or 5 arguments (method name, chart id, series name, values[, colour])";

const EngineMethod kMethods[] = {
    {"version", 1, 1, "1 argument (method name)", runVersion},
    {"createChart", 3, 3, "3 arguments (method name, width, height)", runCreateChart},
    {"setTitle", 3, 3, "3 arguments (method name, chart id, title)", runSetTitle},
    {"setLabels", 3, 3, "3 arguments (method name, chart id, labels)", runSetLabels},
    {"setPalette", 3, 3, "3 arguments (method name, chart id, colours)", runSetPalette},
    {"addLine", 4, 5, kChartSeries, runAddLine},
    {"addBars", 4, 5, kChartSeries, runAddBars},
    {"render", 2, 2, "2 arguments (method name, chart id)", runRender},
    {"freeChart", 2, 2, "2 arguments (method name, chart id)", runFreeChart},
};

}  // namespace

const EngineMethod *findMethod(const char *name) noexcept {
    for (const EngineMethod &method : kMethods) {
        if (strcmp(method.name, name) == 0) {
            return &method;
        }
    }
    return nullptr;
}
