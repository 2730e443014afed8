#include "icon/icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/png.h"

namespace icon {

bool inRoundedArc(double px, double py, double cx, double cy, double radius, double d, double a0,
                  double a1) {
  double theta = std::atan2(py - cy, px - cx);
  if (theta < a0) {
    theta = a0;
  } else if (theta > a1) {
    theta = a1;
  }
  const double nx = cx + radius * std::cos(theta);
  const double ny = cy + radius * std::sin(theta);
  return (px - nx) * (px - nx) + (py - ny) * (py - ny) <= d * d;
}

namespace {

constexpr Color kWhite{255, 255, 255, 255};

Color receiptColor(double x, double y) {
  if (inRoundedRect(x, y, 24.5, 36, 15, 2.6, 1.3)) return {37, 99, 235, 255};
  if (inRoundedRect(x, y, 24.5, 41.2, 10.5, 2.6, 1.3)) return {96, 165, 250, 255};
  if (inRoundedRect(x, y, 37, 41.2, 2.6, 2.6, 1.3)) return {16, 185, 129, 255};
  return lerpColor(kWhite, {219, 234, 254, 255}, clamp01((y - 31.5) / 20));
}

}  // namespace

namespace {

// A stroke can only hold points whose distance from its circle is within the half-width;
// checking that first spares the trigonometry for most points. The margin keeps points right
// at the edge on the exact test.
double distance(double px, double py, double cx, double cy) {
  return std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
}

bool nearCircle(double dist, double radius, double d) { return std::abs(dist - radius) <= d + 1e-6; }

bool inReceipt(double x, double y) {
  if (x < 20 || x > 44 || y < 31.5 || y > 51.1) return false;
  return y <= 50 + 1.1 * std::sin(std::numbers::pi * (x - 20) / 3);
}

}  // namespace

// Painted back to front, but a layer that covers everything below it (the receipt, then the
// printer body) is tested first so the layers it hides are never computed.
Color sampleLogoPixel(double x, double y) {
  if (!inRoundedRect(x, y, 2, 2, 60, 60, 16)) return {0, 0, 0, 0};
  if (inReceipt(x, y)) return receiptColor(x, y);
  if (inRoundedRect(x, y, 12, 22, 40, 16, 5.5)) {
    const double lx = x - 45.5, ly = y - 26.2;
    if (lx * lx + ly * ly <= 4.41) return {16, 185, 129, 255};
    if (inRoundedRect(x, y, 17, 29.5, 30, 4.2, 2.1)) return {30, 41, 59, 255};
    return kWhite;
  }

  const double t = clamp01((x - 6 + y - 4) / 108);
  Color c = lerpColor3({56, 189, 248, 255}, {37, 99, 235, 255}, {30, 27, 75, 255}, t);

  const double h = std::max(0.0, 1 - std::sqrt((x - 14) * (x - 14) + (y - 9) * (y - 9)) / 44);
  c = blendOver(c, kWhite, clampByte(72 * h * h));

  if (!inRoundedRect(x, y, 3.6, 3.6, 56.8, 56.8, 14.4)) c = blendOver(c, kWhite, 58);

  const double arcDist = distance(x, y, 32, 26);
  if (nearCircle(arcDist, 14.2, 1.35) && inRoundedArc(x, y, 32, 26, 14.2, 1.35, -2.18, -0.96))
    c = blendOver(c, {186, 230, 253}, 235);
  if (nearCircle(arcDist, 9.4, 1.35) && inRoundedArc(x, y, 32, 26, 9.4, 1.35, -2.12, -1.02))
    c = blendOver(c, {224, 242, 254}, 255);
  return c;
}

RGBAImage renderIconRGBA(int size) {
  if (size < 16) size = 32;
  RGBAImage image{size, {}};
  std::string& pixels = image.pixels;
  pixels.assign(static_cast<std::size_t>(size) * size * 4, '\0');
  const double inv = 1.0 / size;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      double sr = 0, sg = 0, sb = 0, sw = 0;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          // The evaluation order matches the reference values bit for bit.
          const double x = inv * (c + (l + 0.5) * 0.25) * 64;
          const double y = (r + (k + 0.5) * 0.25) * inv * 64;
          const Color s = sampleLogoPixel(x, y);
          const double w = s.a / 255.0;
          sr += w * s.r;
          sg += w * s.g;
          sb += w * s.b;
          sw += w;
        }
      }
      const double coverage = sw / 16;
      if (coverage <= 0.001) continue;  // stays (0, 0, 0, 0)
      char* p = &pixels[(static_cast<std::size_t>(r) * size + c) * 4];
      p[0] = static_cast<char>(clampByte(sr / sw));
      p[1] = static_cast<char>(clampByte(sg / sw));
      p[2] = static_cast<char>(clampByte(sb / sw));
      p[3] = static_cast<char>(clampByte(coverage * 255));
    }
  }
  return image;
}

std::string RenderIconPNG(int size) {
  const RGBAImage image = renderIconRGBA(size);
  return core::encodePNG(image.size, image.size, 4, image.pixels.data(), image.size * 4);
}

}  // namespace icon
