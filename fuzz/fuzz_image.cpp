// Logo decoding takes bytes from any web server: no input may crash it, read out of bounds,
// or allocate beyond the decoded-size bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gdi/logo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bmp = gdi::DecodeImageToBGR(std::span<const uint8_t>(data, size));
  if (!bmp) return 0;
  const gdi::BGRBitmap& b = **bmp;
  // A picture without pixels is an empty bitmap, which the planner skips.
  if (b.Width == 0 || b.Height == 0) {
    if (b.Width != 0 || b.Height != 0 || b.Stride != 0 || !b.Pixels.empty()) std::abort();
    return 0;
  }
  // What the driver is handed must match the layout it is told about.
  if (b.Width < 1 || b.Height < 1 || b.Width > gdi::kLogoMaxSide || b.Height > gdi::kLogoMaxSide ||
      b.Stride != 4 * ((3 * b.Width + 3) / 4) ||
      b.Pixels.size() != static_cast<size_t>(b.Stride * b.Height)) {
    std::abort();
  }
  for (int64_t y = 0; y < b.Height; ++y) {
    for (int64_t x = 0; x < b.Width; ++x) {
      const uint8_t* p = &b.Pixels[size_t(y * b.Stride + 3 * x)];
      if (p[0] != p[1] || p[1] != p[2]) std::abort();  // always grey
    }
    for (int64_t i = 3 * b.Width; i < b.Stride; ++i) {
      if (b.Pixels[size_t(y * b.Stride + i)] != 0) std::abort();  // zero padding
    }
  }
  return 0;
}
