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

// A stroke can only hold points whose distance from its circle is within the half-width;
// checking that first spares the trigonometry for most points. The margin keeps points right
// at the edge on the exact test.
double distance(double px, double py, double cx, double cy) {
  return std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
}

bool nearCircle(double dist, double radius, double d) {
  return std::abs(dist - radius) <= d + 1e-6;
}

// The two signal arcs above the printer, around one centre.
struct Arc {
  double cx, cy, radius, d, a0, a1;
};
constexpr Arc kOuterArc{32, 26, 14.2, 1.35, -2.18, -0.96};
constexpr Arc kInnerArc{32, 26, 9.4, 1.35, -2.12, -1.02};

bool onArc(double x, double y, double dist, const Arc& a) {
  return nearCircle(dist, a.radius, a.d) &&
         inRoundedArc(x, y, a.cx, a.cy, a.radius, a.d, a.a0, a.a1);
}

// An axis-aligned box of logo space, edges included.
struct Box {
  double x0, x1, y0, y1;
  bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool meets(const Box& o) const { return x0 <= o.x1 && x1 >= o.x0 && y0 <= o.y1 && y1 >= o.y0; }
};

// The bounds of every point within d of the arcs (plus a margin for rounding): an arc's
// extremes of x and y lie at its ends or at the quarter turns it passes.
Box arcsBounds() {
  Box all{1e9, -1e9, 1e9, -1e9};
  for (const Arc& a : {kOuterArc, kInnerArc}) {
    auto take = [&](double t) {
      all.x0 = std::min(all.x0, a.cx + a.radius * std::cos(t) - a.d - 1e-3);
      all.x1 = std::max(all.x1, a.cx + a.radius * std::cos(t) + a.d + 1e-3);
      all.y0 = std::min(all.y0, a.cy + a.radius * std::sin(t) - a.d - 1e-3);
      all.y1 = std::max(all.y1, a.cy + a.radius * std::sin(t) + a.d + 1e-3);
    };
    take(a.a0);
    take(a.a1);
    for (int quarter = -2; quarter <= 2; ++quarter)
      if (const double t = quarter * std::numbers::pi / 2; t >= a.a0 && t <= a.a1) take(t);
  }
  return all;
}
const Box kArcsBounds = arcsBounds();

bool inReceipt(double x, double y) {
  if (x < 20 || x > 44 || y < 31.5 || y > 51.1) return false;
  return y <= 50 + 1.1 * std::sin(std::numbers::pi * (x - 20) / 3);
}

// blendOver(c, kWhite, alpha) channel by channel for the highlight's alphas (0 to 72),
// worked out once with the same arithmetic.
class WhiteBlend {
 public:
  static constexpr int kMaxAlpha = 72;
  static const WhiteBlend& instance() {
    static const WhiteBlend t;
    return t;
  }
  Color over(Color c, std::uint8_t alpha) const {
    const std::uint8_t* row = table_[alpha];
    return {row[c.r], row[c.g], row[c.b], c.a};
  }

 private:
  WhiteBlend() {
    for (int a = 0; a <= kMaxAlpha; ++a)
      for (int x = 0; x < 256; ++x)
        table_[a][x] = blendOver({static_cast<std::uint8_t>(x), 0, 0, 255}, kWhite,
                                 static_cast<std::uint8_t>(a))
                           .r;
  }
  std::uint8_t table_[kMaxAlpha + 1][256];
};

// clampByte for a value known to lie within (-1, 255.5), such as a mix of two bytes with
// weights summing to one: truncation and the half test alone give the same byte, without the
// tests of both ends that cost the badge's samples a fifth of their time.
std::uint8_t roundMix(double v) {
  const int i = static_cast<int>(v);
  return static_cast<std::uint8_t>(i + (v - i >= 0.5));
}

// lerpColor3 over the badge's three stops. They are opaque, and 255 mixed with 255 rounds
// back to 255 whatever t is, so only the colour channels are worked out.
Color badgeGradient(double t) {
  constexpr Color kStops[3] = {{56, 189, 248, 255}, {37, 99, 235, 255}, {30, 27, 75, 255}};
  const bool first = t < 0.42;
  const double u = first ? t / 0.42 : (t - 0.42) / 0.58;
  const Color& p = kStops[first ? 0 : 1];
  const Color& q = kStops[first ? 1 : 2];
  auto mix = [u](std::uint8_t a, std::uint8_t b) { return roundMix(a * (1 - u) + b * u); };
  return {mix(p.r, q.r), mix(p.g, q.g), mix(p.b, q.b), 255};
}

// The badge's own colour where nothing is drawn over it: the gradient and its highlight.
// Its terms come by coordinate (x - 6, (x - 14)², y, (y - 9)²), so that the samples of a
// pixel can share the ones of their row and column; the arithmetic is badgeColor's.
[[gnu::always_inline]] inline Color badgeFrom(double xLess6, double dx2, double y, double dy2,
                                              const WhiteBlend& white) {
  const Color c = badgeGradient(clamp01((xLess6 + y - 4) / 108));
  const double d2 = dx2 + dy2;
  if (d2 >= 44 * 44) return c;  // beyond the highlight: its alpha is 0
  const double h = std::max(0.0, 1 - std::sqrt(d2) / 44);
  // h is within 0 and 1, so alpha is within 0 and the table's 72.
  return white.over(c, roundMix(72 * h * h));
}

Color badgeColor(double x, double y) {
  return badgeFrom(x - 6, (x - 14) * (x - 14), y, (y - 9) * (y - 9), WhiteBlend::instance());
}

// The badge where nothing is drawn over it, lighter outside its rim. (The highlight's table
// holds the rim's blend too: the same bytes as blendOver(c, kWhite, 58).)
Color badgeWithRim(double x, double y) {
  const Color c = badgeColor(x, y);
  if (inRoundedRect(x, y, 3.6, 3.6, 56.8, 56.8, 14.4)) return c;
  return WhiteBlend::instance().over(c, 58);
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

  Color c = badgeWithRim(x, y);
  if (!kArcsBounds.holds(x, y)) return c;  // most points: nowhere near the arcs
  const double arcDist = distance(x, y, kOuterArc.cx, kOuterArc.cy);
  if (onArc(x, y, arcDist, kOuterArc)) c = blendOver(c, {186, 230, 253}, 235);
  if (onArc(x, y, arcDist, kInnerArc)) c = blendOver(c, {224, 242, 254}, 255);
  return c;
}

namespace {

// The square of the logo space that one pixel's samples fall in (a Box). A pixel whose
// samples all lie in one layer's plain area takes a shorter road to the same colours: outside
// the badge (transparent), the printer's white body, or the bare gradient.
enum class Cover { None, All, Some };

bool disjoint(const Box& b, double x, double y, double w, double h) {
  return b.x1 < x || b.x0 > x + w || b.y1 < y || b.y0 > y + h;
}

// How a rounded rectangle covers the box, as inRoundedRect decides for each point: all of
// it inside the straight-edged cross, none of it inside the bounds, or unknown.
Cover roundedRectCover(const Box& b, double x, double y, double w, double h, double r) {
  if (disjoint(b, x, y, w, h)) return Cover::None;
  const bool inBounds = b.x0 >= x && b.x1 <= x + w && b.y0 >= y && b.y1 <= y + h;
  if (!inBounds) return Cover::Some;
  if ((b.x0 - x >= r && b.x1 - x <= w - r) || (b.y0 - y >= r && b.y1 - y <= h - r))
    return Cover::All;
  // A box within one corner square: the corner's circle holds all of it or none of it.
  const bool left = b.x1 - x <= r, right = b.x0 - x >= w - r;
  const bool top = b.y1 - y <= r, bottom = b.y0 - y >= h - r;
  if ((left || right) && (top || bottom)) {
    const double cx = left ? x + r : x + w - r, cy = top ? y + r : y + h - r;
    const double fx = std::max(std::abs(b.x0 - cx), std::abs(b.x1 - cx));
    const double fy = std::max(std::abs(b.y0 - cy), std::abs(b.y1 - cy));
    const double nx = std::clamp(cx, b.x0, b.x1) - cx, ny = std::clamp(cy, b.y0, b.y1) - cy;
    const double margin = 1e-6;  // far above the rounding of the exact test
    if (fx * fx + fy * fy <= r * r - margin) return Cover::All;
    if (nx * nx + ny * ny >= r * r + margin) return Cover::None;
  }
  return Cover::Some;
}

// True when no point of the box is within d (plus a margin for rounding) of the circle.
bool clearOfCircle(const Box& b, double cx, double cy, double radius, double d) {
  const double nx = std::clamp(cx, b.x0, b.x1), ny = std::clamp(cy, b.y0, b.y1);
  const double fx = std::max(std::abs(b.x0 - cx), std::abs(b.x1 - cx));
  const double fy = std::max(std::abs(b.y0 - cy), std::abs(b.y1 - cy));
  const double nearest = std::sqrt((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy));
  const double farthest = std::sqrt(fx * fx + fy * fy);
  const double margin = d + 1e-3;
  return farthest < radius - margin || nearest > radius + margin;
}

// Edge: the badge's outline or rim crosses the box, and nothing else can be in it.
enum class Region { Transparent, White, Badge, Receipt, Edge, Mixed };

// sampleLogoPixel where neither the receipt, the printer nor the arcs can be.
Color edgeColour(double x, double y) {
  if (!inRoundedRect(x, y, 2, 2, 60, 60, 16)) return {0, 0, 0, 0};
  return badgeWithRim(x, y);
}

Region classify(const Box& b) {
  const Cover badge = roundedRectCover(b, 2, 2, 60, 60, 16);
  if (badge == Cover::None) return Region::Transparent;
  // Away from the receipt, the printer and the arcs, only the badge's own edges can cross
  // the box: its outline and its rim.
  const bool nearReceipt = !disjoint(b, 20, 31.5, 24, 19.6);
  const bool nearArcBounds = b.meets(kArcsBounds);
  const bool onlyBadge = !nearReceipt && disjoint(b, 12, 22, 40, 16) && !nearArcBounds;
  if (badge != Cover::All) return onlyBadge ? Region::Edge : Region::Mixed;
  // The receipt: above its wavy bottom edge (at least 48.9) every point is on it.
  if (b.x0 >= 20 && b.x1 <= 44 && b.y0 >= 31.5 && b.y1 <= 48.8) return Region::Receipt;
  if (nearReceipt) return Region::Mixed;
  const Cover body = roundedRectCover(b, 12, 22, 40, 16, 5.5);
  if (body == Cover::All) {
    const bool plain = disjoint(b, 45.5 - 2.1, 26.2 - 2.1, 4.2, 4.2) &&  // the light
                       disjoint(b, 17, 29.5, 30, 4.2);                   // the paper slot
    return plain ? Region::White : Region::Mixed;
  }
  if (body != Cover::None) return Region::Mixed;
  if (roundedRectCover(b, 3.6, 3.6, 56.8, 56.8, 14.4) != Cover::All)
    return onlyBadge ? Region::Edge : Region::Mixed;
  const bool nearArcs =
      nearArcBounds &&
      (!clearOfCircle(b, kOuterArc.cx, kOuterArc.cy, kOuterArc.radius, kOuterArc.d) ||
       !clearOfCircle(b, kInnerArc.cx, kInnerArc.cy, kInnerArc.radius, kInnerArc.d));
  if (nearArcs) return Region::Mixed;
  return Region::Badge;
}

}  // namespace

RGBAImage renderIconRGBA(int size) {
  if (size < 16) size = 32;
  RGBAImage image{size, {}};
  std::string& pixels = image.pixels;
  pixels.assign(static_cast<std::size_t>(size) * size * 4, '\0');
  const double inv = 1.0 / size;
  const WhiteBlend& white = WhiteBlend::instance();
  // The evaluation order matches the reference values bit for bit.
  auto sampleX = [&](int c, int l) { return inv * (c + (l + 0.5) * 0.25) * 64; };
  auto sampleY = [&](int r, int k) { return (r + (k + 0.5) * 0.25) * inv * 64; };
  auto put = [&](int r, int c, double sr, double sg, double sb, double sw) {
    const double coverage = sw / 16;
    if (coverage <= 0.001) return;  // stays (0, 0, 0, 0)
    char* p = &pixels[(static_cast<std::size_t>(r) * size + c) * 4];
    p[0] = static_cast<char>(clampByte(sr / sw));
    p[1] = static_cast<char>(clampByte(sg / sw));
    p[2] = static_cast<char>(clampByte(sb / sw));
    p[3] = static_cast<char>(clampByte(coverage * 255));
  };
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      const Region region = classify({sampleX(c, 0), sampleX(c, 3), sampleY(r, 0), sampleY(r, 3)});
      if (region == Region::Transparent) continue;  // every sample transparent
      if (region == Region::Mixed || region == Region::Edge) {
        double sr = 0, sg = 0, sb = 0, sw = 0;
        for (int k = 0; k < 4; ++k) {
          for (int l = 0; l < 4; ++l) {
            const double x = sampleX(c, l), y = sampleY(r, k);
            const Color s = region == Region::Edge ? edgeColour(x, y) : sampleLogoPixel(x, y);
            const double w = s.a / 255.0;
            sr += w * s.r;
            sg += w * s.g;
            sb += w * s.b;
            sw += w;
          }
        }
        put(r, c, sr, sg, sb, sw);
        continue;
      }
      // Opaque samples: each weighs exactly 1, so the sums above are sums of whole numbers,
      // which integers give exactly.
      int sr = 0, sg = 0, sb = 0;
      if (region == Region::Badge) {
        // Most of the icon: the terms of each sample row and column are worked out once.
        double xLess6[4], dx2[4];
        for (int l = 0; l < 4; ++l) {
          const double x = sampleX(c, l);
          xLess6[l] = x - 6;
          dx2[l] = (x - 14) * (x - 14);
        }
        for (int k = 0; k < 4; ++k) {
          const double y = sampleY(r, k);
          const double dy2 = (y - 9) * (y - 9);
          for (int l = 0; l < 4; ++l) {
            const Color s = badgeFrom(xLess6[l], dx2[l], y, dy2, white);
            sr += s.r;
            sg += s.g;
            sb += s.b;
          }
        }
        put(r, c, sr, sg, sb, 16);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const double y = sampleY(r, k);
        for (int l = 0; l < 4; ++l) {
          const double x = sampleX(c, l);
          const Color s = region == Region::White ? kWhite : receiptColor(x, y);
          sr += s.r;
          sg += s.g;
          sb += s.b;
        }
      }
      put(r, c, sr, sg, sb, 16);
    }
  }
  return image;
}

std::string RenderIconPNG(int size) {
  const RGBAImage image = renderIconRGBA(size);
  return core::encodePNG(image.size, image.size, 4, image.pixels.data(), image.size * 4);
}

}  // namespace icon
