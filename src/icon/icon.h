// The application icon, drawn in code at any pixel size: a rounded blue badge holding a
// receipt printer, its signal arcs and a receipt. The tray, the window, the web page's
// "/icon.png" and the executable's icon resource all use this one drawing.
#pragma once

#include <cstdint>
#include <string>

namespace icon {

// PNG bytes (8-bit RGBA) of a square image of `size` pixels; sizes below 16 give 32.
std::string RenderIconPNG(int size);

// The drawing's building blocks, exposed for tests and for callers that want raw pixels.

// Straight (not premultiplied) alpha.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// The colour at one point of the 64 x 64 logo space (x right, y down).
Color sampleLogoPixel(double x, double y);

// Stroke of half-width d along the circle (cx, cy, radius) between angles a0..a1 (radians,
// y down), with rounded ends.
bool inRoundedArc(double px, double py, double cx, double cy, double radius, double d, double a0,
                  double a1);

// The small helpers below are inline: the icon is drawn per request and they run 16 times a
// pixel.
inline double clamp01(double v) {
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

// 0..255, rounded half away from zero.
inline std::uint8_t clampByte(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  // Halves away from zero, as std::round, without its library call (v is positive here and
  // v - i is exact).
  const int i = static_cast<int>(v);
  return static_cast<std::uint8_t>(i + (v - i >= 0.5 ? 1 : 0));
}

inline Color lerpColor(Color p, Color q, double t) {
  auto mix = [t](std::uint8_t a, std::uint8_t b) { return clampByte(a * (1 - t) + b * t); };
  return {mix(p.r, q.r), mix(p.g, q.g), mix(p.b, q.b), mix(p.a, q.a)};
}

inline Color lerpColor3(Color p, Color q, Color s, double t) {
  if (t < 0.42) return lerpColor(p, q, t / 0.42);
  return lerpColor(q, s, (t - 0.42) / 0.58);
}

// Blends the RGB colour q over p with alpha/255; p's alpha is kept.
inline Color blendOver(Color p, Color q, std::uint8_t alpha) {
  const double a = alpha / 255.0;
  auto mix = [a](std::uint8_t x, std::uint8_t y) { return clampByte(x * (1 - a) + y * a); };
  return {mix(p.r, q.r), mix(p.g, q.g), mix(p.b, q.b), p.a};
}

// Rectangle from (x, y), w x h, corners of radius r; edges count as inside.
inline bool inRoundedRect(double px, double py, double x, double y, double w, double h, double r) {
  if (px < x || px > x + w || py < y || py > y + h) return false;
  const double dx = px - x;
  if (dx >= r && dx <= w - r) return true;
  const double dy = py - y;
  if (dy >= r && dy <= h - r) return true;
  const double cx = dx > w - r ? w - r : r;
  const double cy = dy > h - r ? h - r : r;
  return (dx - cx) * (dx - cx) + (dy - cy) * (dy - cy) <= r * r;
}

struct RGBAImage {
  int size = 0;        // width and height in pixels
  std::string pixels;  // row-major, 4 bytes (R, G, B, A) per pixel
};
// The pixels RenderIconPNG encodes; sizes below 16 give 32.
RGBAImage renderIconRGBA(int size);

}  // namespace icon
