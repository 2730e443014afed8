#include "gdi/text_fit.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace gdi {

int64_t roundPx(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(kMaxPixels)) return kMaxPixels;
  if (v <= -static_cast<double>(kMaxPixels)) return -kMaxPixels;
  return static_cast<int64_t>(std::round(v));  // halves away from zero
}

FontSpec fontForScale(int64_t base, std::string_view scale, bool bold, bool underline) {
  FontSpec f{.HeightPx = base, .Bold = bold, .Underline = underline};
  if (scale == "1x2") {
    f.HeightPx = roundPx(static_cast<double>(base) * 1.45);
  } else if (scale == "2x1") {
    f.HeightPx = roundPx(static_cast<double>(base) * 1.25);
  } else if (scale == "2x2") {
    f.HeightPx = roundPx(static_cast<double>(base) * 1.75);
    f.Bold = true;
  }
  return f;
}

namespace {

std::string_view trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trimLeadingBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Breaks one piece that is too wide, code point by code point.
void breakPiece(std::string_view piece, int64_t maxWidth, const FontSpec& font,
                TextMeasurer& measurer, std::vector<std::string>& out) {
  std::string line;
  size_t lastBlank = std::string::npos;  // byte position in line, npos for none
  size_t i = 0;
  while (i < piece.size()) {
    size_t start = i;
    core::decodeRune(piece, i);
    // The original bytes, so invalid UTF-8 passes through as it came.
    std::string_view c = piece.substr(start, i - start);
    bool blank = c == " ";
    if (!line.empty()) {
      std::string candidate = line;
      candidate += c;
      if (measurer.MeasureWidth(candidate, font) > maxWidth) {
        if (blank) {
          out.emplace_back(trimTrailingBlanks(line));
          line.clear();
          lastBlank = std::string::npos;
        } else if (lastBlank == std::string::npos) {
          out.push_back(std::move(line));
          line.assign(c);
        } else {
          std::string_view view = line;
          out.emplace_back(trimTrailingBlanks(view.substr(0, lastBlank)));
          std::string rest(trimLeadingBlanks(view.substr(lastBlank + 1)));
          rest += c;
          line = std::move(rest);
          lastBlank = line.rfind(' ');
        }
        continue;
      }
    } else if (blank) {
      continue;  // no line starts with a blank
    }
    if (blank) lastBlank = line.size();
    line += c;
  }
  if (!core::trim(line).empty()) out.emplace_back(trimTrailingBlanks(line));
}

}  // namespace

std::vector<std::string> wrapByPixelWidth(std::string_view text, int64_t maxWidth,
                                          const FontSpec& font, TextMeasurer& measurer) {
  if (maxWidth < 1) return {std::string(text)};
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    std::string_view piece =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!core::trim(piece).empty()) {
      if (measurer.MeasureWidth(piece, font) <= maxWidth) {
        out.emplace_back(piece);
      } else {
        breakPiece(piece, maxWidth, font, measurer, out);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

FittedSize fitAspect(int64_t w, int64_t h, int64_t boxW, int64_t boxH) {
  if (w < 1 || h < 1) return {0, 0};
  double s = std::min(static_cast<double>(boxW) / static_cast<double>(w),
                      static_cast<double>(boxH) / static_cast<double>(h));
  if (s <= 0) s = 1;
  return {std::max<int64_t>(1, roundPx(static_cast<double>(w) * s)),
          std::max<int64_t>(1, roundPx(static_cast<double>(h) * s))};
}

std::string formatPageFooter(int64_t page, int64_t count) {
  return "Page " + core::itoa(page) + " / " + core::itoa(count);
}

int64_t mmToPx(double mm, int64_t dpi) {
  return std::max<int64_t>(0, roundPx(mm / 25.4 * static_cast<double>(dpi)));
}

int64_t alignX(std::string_view align, int64_t left, int64_t width, int64_t w) {
  int64_t x = left;
  if (align == "right") {
    x = left + width - w;
  } else if (align == "center") {
    x = left + (width - w) / 2;
  }
  return std::max(x, left);
}

bool isRepeatedChar(std::string_view s, char ch) {
  return s.size() >= 6 && std::all_of(s.begin(), s.end(), [ch](char c) { return c == ch; });
}

}  // namespace gdi
