// Small pure helpers the planner places items with: fonts for scale names, wrapping by
// measured pixel width, picture fitting, footers, millimetre conversion and alignment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gdi/document.h"

namespace gdi {

// Real to pixels: nearest integer, halves away from zero. Absurd values saturate at
// +-kMaxPixels so that later sums of pixel values cannot overflow.
inline constexpr int64_t kMaxPixels = int64_t{1} << 40;
int64_t roundPx(double v);

// "1x2" 1.45x, "2x1" 1.25x, "2x2" 1.75x and bold; any other name is the base height.
FontSpec fontForScale(int64_t baseHeightPx, std::string_view scale, bool bold, bool underline);

// Breaks text into lines no wider than maxWidth, at "\n" and at blanks (U+0020 only); a word
// wider than the line breaks between code points. Blank pieces vanish. maxWidth below 1
// returns the whole text as one line.
std::vector<std::string> wrapByPixelWidth(std::string_view text, int64_t maxWidth,
                                          const FontSpec& font, TextMeasurer& measurer);

struct FittedSize {
  int64_t W = 0;
  int64_t H = 0;
  bool operator==(const FittedSize&) const = default;
};
// Scales a w x h picture to touch the box, keeping its aspect; enlarges small pictures.
FittedSize fitAspect(int64_t w, int64_t h, int64_t boxW, int64_t boxH);

// "Page n / m".
std::string formatPageFooter(int64_t page, int64_t count);

// Millimetres to pixels at dpi, rounded, never negative.
int64_t mmToPx(double mm, int64_t dpi);

// Left x of an item of width w in [left, left + width): "right", "center", else left; never
// left of left.
int64_t alignX(std::string_view align, int64_t left, int64_t width, int64_t w);

// True when s is at least 6 bytes long and every byte is ch.
bool isRepeatedChar(std::string_view s, char ch);

}  // namespace gdi
