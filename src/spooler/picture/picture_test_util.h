// A picture's pixels back from its PNG, for the picture tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spooler::testing {

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> grey;  // top row first
  bool dark(int x, int y) const { return grey[size_t(y) * size_t(w) + size_t(x)] < 128; }
  // Dark pixels in the rows [y0, y1).
  int64_t ink(int y0, int y1) const;
};

Pixels decodePNG(const std::string& png);

}  // namespace spooler::testing
