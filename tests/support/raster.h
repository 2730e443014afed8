// Draws planned pages into a grey image and writes it as PNG, so that what the planner lays
// out can be checked from outside (barcode decoders, eyes). Text is drawn as its box only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdi/document.h"

namespace testsupport {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, 0 black, 255 white

  GreyImage(int w, int h);
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Paints the box [x, x + w) x [y, y + h), clipped to the image.
  void fill(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t value);
};

// Draws the page's commands in order on a white image of the given size: "fill_rect" black,
// "stroke_rect" its inner border, "line" a band (dashed 6t on, 4t off), "bitmap" scaled
// nearest-neighbour, "text" a light grey box (a darker one when inverted).
GreyImage rasterizePage(const gdi::Page& page, int width, int height);

bool writePNG(const GreyImage& image, const std::string& path);

}  // namespace testsupport
