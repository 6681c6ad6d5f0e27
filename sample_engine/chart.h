// The chart model: what the methods build up and the renderer draws.
#ifndef PLOTVANE_SAMPLE_CHART_H
#define PLOTVANE_SAMPLE_CHART_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum class SeriesKind { line, bars };

struct Series {
    SeriesKind kind = SeriesKind::line;
    std::string name;
    std::vector<double> values;  // non-finite values are kept and not drawn
    uint32_t colour = 0;         // 0xRRGGBB, used when hasColour
    bool hasColour = false;
};

struct Chart {
    int32_t width = 0;
    int32_t height = 0;
    std::string title;
    std::vector<std::string> labels;
    std::vector<Series> series;
    std::vector<uint32_t> palette;  // empty: the default palette
};

// The lowest and highest value the value axis must show.
struct ValueRange {
    double low;
    double high;
};

// The colour of each series: its own, else the next palette colour that no
// series of the chart uses yet; once every palette colour is used, the
// palette's colours lightened and darkened in turn.
std::vector<uint32_t> seriesColours(const Chart &chart);

// Category slots along the x axis: the labels or the longest series, at least 1.
size_t slotCount(const Chart &chart);

// The finite values of all series, with 0 included when bars are drawn;
// 0 to 1 when there is no finite value.
ValueRange valueRange(const Chart &chart);

// Whether any series is drawn as bars.
bool hasBars(const Chart &chart);

#endif
