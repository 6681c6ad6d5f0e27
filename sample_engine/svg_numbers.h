// Numbers as they go into the drawing.
#ifndef PLOTVANE_SAMPLE_SVG_NUMBERS_H
#define PLOTVANE_SAMPLE_SVG_NUMBERS_H

#include <stdint.h>

#include <string>

// Appends a coordinate with two decimals, clamped to a range every viewer takes.
void appendCoordinate(std::string &out, double value);

// Appends name="coordinate" with a leading space.
void appendAttribute(std::string &out, const char *name, double value);

// Appends 0xRRGGBB as "#rrggbb".
void appendColour(std::string &out, uint32_t colour);

#endif
