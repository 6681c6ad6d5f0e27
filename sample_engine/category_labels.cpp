// Choosing between level, slanted and thinned category labels.
#include "category_labels.h"

#include <math.h>

#include <algorithm>

#include "svg_text.h"

namespace {

// Estimated advance of one character at the labels' 12-pixel font.
constexpr double kCharacterWidth = 7.0;
constexpr double kLevelGap = 8.0;       // between two level labels
constexpr double kSlantedPitch = 20.0;  // the slot width slanted labels need not to touch
constexpr double kLevelBand = 36.0;
constexpr double kSlantedTop = 14.0;    // from the axis to where slanted labels end
constexpr double kNoteBand = 18.0;
constexpr double kLongestSlant = 0.3;   // of the chart's height
// Short labels (up to this times the slanted pitch) are thinned level.
constexpr double kLevelThinning = 2.0;

// The English ordinal of n, as in "2nd", "11th", "23rd".
std::string ordinal(size_t n) {
    std::string text = std::to_string(n);
    size_t hundred = n % 100, ten = n % 10;
    if (hundred >= 11 && hundred <= 13) return text + "th";
    if (ten == 1) return text + "st";
    if (ten == 2) return text + "nd";
    if (ten == 3) return text + "rd";
    return text + "th";
}

// The slots each drawn label needs, at least 1, for labels needing width
// pixels each; slots when even one label would not fit.
size_t strideFor(double width, double slotWidth, size_t slots) {
    double stride = ceil(width / slotWidth);
    if (!(stride >= 1.0)) {
        return 1;
    }
    return stride >= static_cast<double>(slots) ? slots : static_cast<size_t>(stride);
}

// Every stride-th of count labels and the last: a stride up to half as large
// again that ends on the last label is taken if there is one, else the label
// drawn before the last is left out when it would crowd it. Where the first
// and the last would crowd each other, the first alone.
std::vector<size_t> thinned(size_t count, size_t *stride) {
    size_t last = count - 1;
    if (last < *stride) {
        return std::vector<size_t>{0};
    }
    for (size_t wider = *stride; wider <= *stride + *stride / 2; ++wider) {
        if (last % wider == 0) {
            *stride = wider;
            break;
        }
    }
    std::vector<size_t> shown;
    for (size_t i = 0; i < last; i += *stride) {
        shown.push_back(i);
    }
    if (shown.size() > 1 && last - shown.back() < *stride) {
        shown.pop_back();
    }
    shown.push_back(last);
    return shown;
}

}  // namespace

CategoryPlan planCategoryLabels(const std::vector<std::string> &labels, double slotWidth,
                                double firstCentre, double chartHeight) {
    CategoryPlan plan{};
    plan.band = kLevelBand;
    if (labels.empty()) {
        return plan;
    }
    size_t longest = 1;
    for (const std::string &label : labels) {
        longest = std::max(longest, textLength(label));
    }
    double levelWidth = kCharacterWidth * static_cast<double>(std::min<size_t>(longest, 1000)) + kLevelGap;
    size_t levelStride = strideFor(levelWidth, slotWidth, labels.size());
    size_t slantedStride = strideFor(kSlantedPitch, slotWidth, labels.size());
    size_t stride = 1;
    if (levelStride == 1) {
        plan.slanted = false;
    } else if (slantedStride == 1) {
        plan.slanted = true;
    } else {
        plan.slanted = levelWidth > kLevelThinning * kSlantedPitch;
        stride = plan.slanted ? slantedStride : levelStride;
    }
    if (stride == 1 || labels.size() == 1) {
        for (size_t i = 0; i < labels.size(); ++i) {
            plan.shown.push_back(i);
        }
    } else {
        plan.shown = thinned(labels.size(), &stride);
        plan.note = "every " + ordinal(stride) + " of " + std::to_string(labels.size()) + " labels shown";
    }
    double slantReach = 0.0;  // how far down the longest slanted label reaches
    double characterReach = kCharacterWidth * kSlantCosine;
    double longestSlant = chartHeight * kLongestSlant;
    for (size_t i : plan.shown) {
        size_t length = textLength(labels[i]);
        if (plan.slanted) {
            double room = std::min(longestSlant, firstCentre + slotWidth * static_cast<double>(i) - 2.0);
            double fits = floor(room / characterReach);
            size_t most = fits >= 1.0 ? static_cast<size_t>(std::min(fits, 1e6)) : 1;
            length = std::min(length, most);
            slantReach = std::max(slantReach, characterReach * static_cast<double>(length));
        }
        plan.characters.push_back(plan.slanted ? length : std::max<size_t>(length, 1));
    }
    if (plan.slanted) {
        plan.band = kSlantedTop + slantReach + kCharacterWidth;
    }
    if (!plan.note.empty()) {
        plan.band += kNoteBand;
    }
    return plan;
}
