// A chart drawn as a standalone SVG document.
#ifndef PLOTVANE_SAMPLE_SVG_RENDERER_H
#define PLOTVANE_SAMPLE_SVG_RENDERER_H

#include <string>

#include "chart.h"

// The whole document, UTF-8, every text escaped.
std::string renderSvg(const Chart &chart);

#endif
