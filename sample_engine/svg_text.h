// Text as it goes into the drawing: escaped, measured, shortened.
#ifndef PLOTVANE_SAMPLE_SVG_TEXT_H
#define PLOTVANE_SAMPLE_SVG_TEXT_H

#include <stddef.h>

#include <string>

// Appends text with &, <, >, " and ' escaped; bytes that are not UTF-8 and
// characters that XML does not allow become U+FFFD.
void appendEscaped(std::string &out, const std::string &text);

// The number of characters of UTF-8 text (bytes that start no character are
// not counted).
size_t textLength(const std::string &text);

// text cut to at most limit characters, the last being an ellipsis when cut.
std::string shortenText(const std::string &text, size_t limit);

#endif
