// The points of a line series that its path goes through. Where several
// points fall in one pixel column, the path keeps only each column's first,
// lowest, highest and last point: at that resolution it covers the same
// pixels as the path through all of them.
#ifndef PLOTVANE_SAMPLE_LINE_POINTS_H
#define PLOTVANE_SAMPLE_LINE_POINTS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Marks where the path breaks (at values that are not finite).
constexpr size_t kPathBreak = SIZE_MAX;

// The indices of the finite values the path goes through, ascending, with
// kPathBreak between runs, for values in slots of slotWidth pixels.
std::vector<size_t> linePoints(const std::vector<double> &values, double slotWidth);

#endif
