// PNG encoding for the drawn icon, test rasters and page dumps.
#pragma once

#include <string>

namespace core {

// PNG bytes of 8-bit pixels with 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) channels, rows
// top-down, stride bytes apart. Empty on failure.
std::string encodePNG(int width, int height, int channels, const void* pixels, int stride);

}  // namespace core
