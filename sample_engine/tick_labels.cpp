// Tick texts written from the ticks' exact decimal form: each tick is an
// integer count of 10^stepExponent, so the digits come from integer
// arithmetic alone and every platform's build writes the same text.
#include "tick_labels.h"

#include <stdint.h>

#include <algorithm>

#include "svg_text.h"

namespace {

// Tick magnitudes from 10^-2 to below 10^4 are written plainly.
constexpr int kPlainLowest = -2;
constexpr int kPlainHighest = 3;
// The SI prefixes for 10^-15 to 10^12, in steps of 10^3.
constexpr int kPrefixLowest = -15;
constexpr const char *kPrefixes[] = {"f", "p", "n", "\xC2\xB5", "m", "", "k", "M", "G", "T"};
constexpr int kPrefixCount = sizeof kPrefixes / sizeof kPrefixes[0];
// Tick indices stay far below this: an axis spans at least 10^-9 of its
// largest value in about five steps.
constexpr double kLargestIndex = 1e15;

// The decimal digits of value.
std::string digitsOf(uint64_t value) {
    std::string digits;
    do {
        digits += static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Floor division by 3 for negative exponents too.
int thousandsBelow(int exponent) { return exponent >= 0 ? exponent / 3 : -((2 - exponent) / 3); }

// The superscript form of exponent, as in "⁻²⁹¹".
std::string superscript(int exponent) {
    static const char *const kDigits[] = {"\xE2\x81\xB0", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3",
                                          "\xE2\x81\xB4", "\xE2\x81\xB5", "\xE2\x81\xB6",
                                          "\xE2\x81\xB7", "\xE2\x81\xB8", "\xE2\x81\xB9"};
    std::string text = exponent < 0 ? "\xE2\x81\xBB" : "";
    for (char digit : digitsOf(static_cast<uint64_t>(exponent < 0 ? -exponent : exponent))) {
        text += kDigits[digit - '0'];
    }
    return text;
}

// Tick i in units of 10^stepExponent; indices beyond kLargestIndex do not occur.
int64_t tickMultiple(const AxisScale &scale, int32_t i) {
    double index = std::min(std::max(scale.firstIndex + i, -kLargestIndex), kLargestIndex);
    return static_cast<int64_t>(index) * scale.stepMantissa;
}

// count * 10^shift written with decimals digits after the point (shift is
// -decimals when decimals > 0, else from 0 to 3), then suffix.
std::string fixedText(int64_t count, int shift, int decimals, const char *suffix) {
    uint64_t magnitude = count < 0 ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
    std::string digits = digitsOf(magnitude);
    if (decimals > 0) {
        size_t wanted = static_cast<size_t>(decimals) + 1;
        if (digits.size() < wanted) {
            digits.insert(0, wanted - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
    } else if (magnitude != 0) {
        digits.append(static_cast<size_t>(shift), '0');
    }
    if (magnitude == 0) {
        return digits;  // zero takes no sign and no suffix
    }
    return (count < 0 ? "-" : "") + digits + suffix;
}

}  // namespace

TickLabels tickLabels(const AxisScale &scale) {
    TickLabels labels{};
    int64_t largest = 0;
    for (int32_t i = 0; i < scale.tickCount; ++i) {
        int64_t count = tickMultiple(scale, i);
        largest = std::max(largest, count < 0 ? -count : count);
    }
    // The largest tick is about 10^top; every tick is a multiple of 10^step.
    int step = scale.stepExponent;
    int top = step + static_cast<int>(digitsOf(static_cast<uint64_t>(largest)).size()) - 1;
    int shown = 0;  // ticks are written in units of 10^shown
    const char *suffix = "";
    if (top < kPlainLowest || top > kPlainHighest) {
        int thousands = thousandsBelow(top);
        int prefix = thousands - kPrefixLowest / 3;
        if (prefix >= 0 && prefix < kPrefixCount) {
            shown = thousands * 3;
            suffix = kPrefixes[prefix];
        } else {
            shown = top;
            labels.multiplier = "\xC3\x97" "10" + superscript(top);
        }
    }
    int decimals = std::max(shown - step, 0);
    for (int32_t i = 0; i < scale.tickCount; ++i) {
        labels.texts.push_back(fixedText(tickMultiple(scale, i), step - shown, decimals, suffix));
        labels.widest = std::max(labels.widest, textLength(labels.texts.back()));
    }
    return labels;
}
