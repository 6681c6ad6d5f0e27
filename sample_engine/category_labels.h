// Which category labels are drawn under the plot, and how: all of them
// level, all of them slanted, or every k-th one (always the first and the
// last) with a note saying so. Slanted labels are shortened with "…" to the
// room they have; no label is left out without the note.
#ifndef PLOTVANE_SAMPLE_CATEGORY_LABELS_H
#define PLOTVANE_SAMPLE_CATEGORY_LABELS_H

#include <stddef.h>

#include <string>
#include <vector>

// Slanted labels rise at 45°: this is the cosine (and the sine) of that angle.
constexpr double kSlantCosine = 0.70710678118654752;

struct CategoryPlan {
    bool slanted;
    std::vector<size_t> shown;       // the indices of the labels drawn, ascending
    std::vector<size_t> characters;  // for each one drawn: at most this many characters
    std::string note;                // "every 3rd of 40 labels shown", or empty
    double band;                     // the height the labels and note take under the plot
};

// The plan for labels centred in slots of slotWidth pixels, the first centre
// firstCentre pixels from the drawing's left edge; chartHeight bounds how far
// slanted labels may reach down.
CategoryPlan planCategoryLabels(const std::vector<std::string> &labels, double slotWidth,
                                double firstCentre, double chartHeight);

#endif
