/*
 * Paints a page's commands as boxes of grey: every shape but a bitmap becomes one or more solid
 * fill() calls, and drawBitmap() calls fill() once per target pixel. Commands are painted in list
 * order without blending, so a later one overwrites what lies beneath it. writePNG() then encodes
 * the finished pixels unchanged.
 */
#include "tests/support/raster.h"

#include <algorithm>

#include "core/os.h"
#include "core/png.h"

namespace testsupport {

namespace {

constexpr uint8_t kTextGrey = 200;
constexpr uint8_t kInvertedTextGrey = 96;

void drawBitmap(GreyImage& img, const gdi::DrawCmd& c) {
  const gdi::BGRBitmap& b = *c.Bitmap;
  for (int64_t y = 0; y < c.H; ++y) {
    // Integer scaling keeps the source row below Height: a 2-row bitmap drawn 4 high reads rows 0,
    // 0, 1, 1.
    int64_t sy = y * b.Height / c.H;
    const uint8_t* row = b.Pixels.data() + (b.Height - 1 - sy) * b.Stride;  // bottom-up rows
    for (int64_t x = 0; x < c.W; ++x) {
      int64_t sx = x * b.Width / c.W;
      const uint8_t* px = row + sx * 3;
      // The weights add up to 256, so the shift by 8 keeps white at exactly 255.
      int grey = (px[0] * 29 + px[1] * 150 + px[2] * 77) >> 8;  // B, G, R
      img.fill(c.X + x, c.Y + y, 1, 1, static_cast<uint8_t>(grey));
    }
  }
}

}  // namespace

GreyImage::GreyImage(int w, int h)
    : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 255) {}

void GreyImage::fill(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t value) {
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(x + w, width), y1 = std::min<int64_t>(y + h, height);
  for (int64_t r = y0; r < y1; ++r)
    std::fill(pixels.begin() + r * width + x0, pixels.begin() + r * width + x1, value);
}

GreyImage rasterizePage(const gdi::Page& page, int width, int height) {
  GreyImage img(width, height);
  for (const gdi::DrawCmd& c : page.Commands) {
    // At least 1, which also keeps the dash step of 10 * t above zero so that loop advances.
    int64_t t = std::max<int64_t>(c.Thickness, 1);
    switch (c.Kind) {
      case gdi::DrawCmdKind::FillRect:
        img.fill(c.X, c.Y, c.W, c.H, 0);
        break;
      case gdi::DrawCmdKind::StrokeRect:
        img.fill(c.X, c.Y, c.W, t, 0);
        img.fill(c.X, c.Y + c.H - t, c.W, t, 0);
        img.fill(c.X, c.Y, t, c.H, 0);
        img.fill(c.X + c.W - t, c.Y, t, c.H, 0);
        break;
      case gdi::DrawCmdKind::Line:
        if (!c.Dashed) {
          img.fill(c.X, c.Y, c.X2 - c.X, t, 0);
        } else {
          // With t = 2 from 0 to 50 the dashes cover 0-11, 20-31 and 40-49; min() cuts the last
          // one at X2.
          for (int64_t x = c.X; x < c.X2; x += 10 * t)
            img.fill(x, c.Y, std::min(x + 6 * t, c.X2) - x, t, 0);
        }
        break;
      case gdi::DrawCmdKind::Text:
        if (!c.Text.empty()) img.fill(c.X, c.Y, c.W, c.H, c.Invert ? kInvertedTextGrey : kTextGrey);
        break;
      case gdi::DrawCmdKind::Bitmap:
        if (c.Bitmap && !c.Bitmap->empty() && c.W > 0 && c.H > 0) drawBitmap(img, c);
        break;
    }
  }
  return img;
}

bool writePNG(const GreyImage& image, const std::string& path) {
  std::string png = core::encodePNG(image.width, image.height, 1, image.pixels.data(), image.width);
  return !png.empty() && core::os::writeFilePrivate(path, png).has_value();
}

}  // namespace testsupport
