// Bounded formatting of coordinates and colours.
#include "svg_numbers.h"

#include <stdio.h>

namespace {

constexpr double kCoordinateLimit = 1e7;

}  // namespace

void appendCoordinate(std::string &out, double value) {
    // The test is negated because every comparison with not-a-number is false; a plain "value <=
    // limit" test would let it through to the text.
    if (!(value > -kCoordinateLimit)) {
        value = -kCoordinateLimit;  // also catches not-a-number
    } else if (value > kCoordinateLimit) {
        value = kCoordinateLimit;
    }
    char text[32];
    // The longest result is "-10000000.00", 12 characters, so the clamp also bounds the length.
    snprintf(text, sizeof text, "%.2f", value);
    out += text;
}

void appendAttribute(std::string &out, const char *name, double value) {
    out += ' ';
    out += name;
    out += "=\"";
    appendCoordinate(out, value);
    out += '"';
}

void appendColour(std::string &out, uint32_t colour) {
    // Exactly "#", six digits and the terminator; the mask keeps it at six digits.
    char text[8];
    snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xFFFFFFu));
    out += text;
}
