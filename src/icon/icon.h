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

// Rectangle from (x, y), w x h, corners of radius r; edges count as inside.
bool inRoundedRect(double px, double py, double x, double y, double w, double h, double r);
// Stroke of half-width d along the circle (cx, cy, radius) between angles a0..a1 (radians,
// y down), with rounded ends.
bool inRoundedArc(double px, double py, double cx, double cy, double radius, double d, double a0,
                  double a1);

Color lerpColor(Color p, Color q, double t);
Color lerpColor3(Color p, Color q, Color s, double t);
// Blends the RGB colour q over p with alpha/255; p's alpha is kept.
Color blendOver(Color p, Color q, std::uint8_t alpha);

double clamp01(double v);
// 0..255, rounded half away from zero.
std::uint8_t clampByte(double v);

struct RGBAImage {
  int size = 0;        // width and height in pixels
  std::string pixels;  // row-major, 4 bytes (R, G, B, A) per pixel
};
// The pixels RenderIconPNG encodes; sizes below 16 give 32.
RGBAImage renderIconRGBA(int size);

}  // namespace icon
