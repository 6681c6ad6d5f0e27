// Reducing a dense line to four points per pixel column.
#include "line_points.h"

#include <math.h>

#include <algorithm>

namespace {

// Columns holding more points than this on average are reduced.
constexpr double kPointsPerColumn = 4.0;

// The points of one pixel column so far.
struct Column {
    double pixel = 0.0;  // the column's index from the plot's left edge
    size_t first = 0, lowest = 0, highest = 0, last = 0;
};

// Appends the column's first, lowest, highest and last point in order, each once.
void appendColumn(std::vector<size_t> &points, const Column &column) {
    size_t kept[] = {column.first, column.lowest, column.highest, column.last};
    std::sort(std::begin(kept), std::end(kept));
    for (size_t i = 0; i < 4; ++i) {
        if (i == 0 || kept[i] != kept[i - 1]) {
            points.push_back(kept[i]);
        }
    }
}

// Every finite point, with breaks.
std::vector<size_t> everyPoint(const std::vector<double> &values) {
    std::vector<size_t> points;
    points.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (isfinite(values[i])) {
            points.push_back(i);
        } else if (!points.empty() && points.back() != kPathBreak) {
            points.push_back(kPathBreak);
        }
    }
    return points;
}

// Each pixel column's first, lowest, highest and last finite point, with breaks.
std::vector<size_t> columnPoints(const std::vector<double> &values, double slotWidth) {
    std::vector<size_t> points;
    Column column;
    bool open = false;  // whether column holds points not yet appended
    for (size_t i = 0; i < values.size(); ++i) {
        double value = values[i];
        if (!isfinite(value)) {
            if (open) {
                appendColumn(points, column);
                points.push_back(kPathBreak);
                open = false;
            }
            continue;
        }
        double pixel = floor((static_cast<double>(i) + 0.5) * slotWidth);
        if (open && pixel == column.pixel) {
            if (value < values[column.lowest]) column.lowest = i;
            if (value > values[column.highest]) column.highest = i;
            column.last = i;
            continue;
        }
        if (open) {
            appendColumn(points, column);
        }
        column.pixel = pixel;
        column.first = column.lowest = column.highest = column.last = i;
        open = true;
    }
    if (open) {
        appendColumn(points, column);
    }
    return points;
}

}  // namespace

std::vector<size_t> linePoints(const std::vector<double> &values, double slotWidth) {
    bool dense = slotWidth * kPointsPerColumn < 1.0;
    std::vector<size_t> points = dense ? columnPoints(values, slotWidth) : everyPoint(values);
    if (!points.empty() && points.back() == kPathBreak) {
        points.pop_back();
    }
    return points;
}
