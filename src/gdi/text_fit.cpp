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

// Breaks one piece that is too wide. The lines are those of adding one code point at a time
// and breaking where the line first grows too wide: at its last blank, else before that code
// point (a blank there is dropped). Widths grow with the text, so a word that fits as a whole
// is added with one measurement, and the point where one does not fit is found by doubling
// then halving its length: a few measurements per line instead of one per code point, on one
// line buffer that is extended and cut back rather than copied.
class PieceBreaker {
 public:
  PieceBreaker(int64_t maxWidth, const FontSpec& font, TextMeasurer& measurer,
               std::vector<std::string>& out)
      : maxWidth_(maxWidth), font_(font), measurer_(measurer), out_(out) {}

  void run(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size()) {
      size_t end = i;
      while (end < piece.size() && piece[end] == ' ') ++end;
      const size_t blanks = end - i;
      while (end < piece.size() && piece[end] != ' ') ++end;
      addBlanksAndWord(blanks, piece.substr(i + blanks, end - i - blanks));
      i = end;
    }
    if (!core::trim(line_).empty()) emitLine(line_);
  }

 private:
  // Measures the line with extra added (the line itself is left as it was).
  int64_t widthWith(std::string_view extra) {
    const size_t n = line_.size();
    line_ += extra;
    const int64_t w = measurer_.MeasureWidth(line_, font_);
    line_.resize(n);
    return w;
  }

  void append(std::string_view extra, int64_t newWidth) {
    line_ += extra;
    lineWidth_ = newWidth;
  }

  void emitLine(std::string_view text) { out_.emplace_back(trimTrailingBlanks(text)); }

  void addBlanksAndWord(size_t blanks, std::string_view word) {
    if (line_.empty()) {  // no line starts with a blank
      addWord(word);
      return;
    }
    const std::string spaces(blanks, ' ');
    // Blanks and word together in one measurement when both fit.
    if (blanks > 0 && !word.empty()) {
      const size_t n = line_.size();
      line_ += spaces;
      line_ += word;
      if (const int64_t w = measurer_.MeasureWidth(line_, font_); w <= maxWidth_) {
        lastBlank_ = n + blanks - 1;
        lineWidth_ = w;
        return;
      }
      line_.resize(n);
    }
    if (blanks > 0) {
      // Whichever blank of the run first overflows, the line ends there and the blanks
      // after it would start the next line: they vanish.
      if (const int64_t w = widthWith(spaces); w <= maxWidth_) {
        lastBlank_ = line_.size() + blanks - 1;
        append(spaces, w);
      } else {
        emitLine(line_);
        line_.clear();
        lineWidth_ = 0;
        lastBlank_ = std::string::npos;
      }
    }
    addWord(word);
  }

  void addWord(std::string_view word) {
    // Code point boundaries: the original bytes, so invalid UTF-8 passes through as it came.
    ends_.clear();
    for (size_t i = 0; i < word.size();) {
      core::decodeRune(word, i);
      ends_.push_back(i);
    }
    size_t done = 0;  // code points of the word already placed
    auto start = [&](size_t k) { return k == 0 ? size_t{0} : ends_[k - 1]; };
    while (done < ends_.size()) {
      auto prefix = [&](size_t k) {  // the next k code points
        return word.substr(start(done), start(done + k) - start(done));
      };
      if (line_.empty()) {  // a line always takes its first code point
        line_ += prefix(1);
        lineWidth_ = -1;
        ++done;
        continue;
      }
      const size_t left = ends_.size() - done;
      const int64_t whole = widthWith(prefix(left));
      if (whole <= maxWidth_) {
        append(prefix(left), whole);
        return;
      }
      const auto [take, takeWidth] = longestFit(left, whole, prefix);
      if (take > 0) append(prefix(take), takeWidth);
      done += take;
      // The code point that does not fit starts the next line.
      const std::string_view next = word.substr(start(done), start(done + 1) - start(done));
      if (lastBlank_ == std::string::npos) {
        emitLine(line_);  // no blank: a long word breaks between code points
        line_.assign(next);
      } else {
        std::string_view view = line_;
        emitLine(view.substr(0, lastBlank_));
        std::string rest(trimLeadingBlanks(view.substr(lastBlank_ + 1)));
        rest += next;
        line_ = std::move(rest);
        lastBlank_ = line_.rfind(' ');
      }
      lineWidth_ = -1;
      ++done;
    }
  }

  // How many of the next `left` code points fit (fewer than all, whose width is `whole`), and
  // the line's width with them. The first guess scales the room left by the average width of
  // those code points; the bracket then widens from it and halves.
  template <typename Prefix>
  std::pair<size_t, int64_t> longestFit(size_t left, int64_t whole, const Prefix& prefix) {
    if (lineWidth_ < 0) lineWidth_ = measurer_.MeasureWidth(line_, font_);
    size_t lo = 0, hi = left;  // prefix(lo) fits (the line as it is), prefix(hi) does not
    int64_t loWidth = lineWidth_;
    auto probe = [&](size_t k) {
      const int64_t w = widthWith(prefix(k));
      if (w <= maxWidth_) {
        lo = k;
        loWidth = w;
        return true;
      }
      hi = k;
      return false;
    };
    size_t guess = 1;
    if (whole > lineWidth_ && maxWidth_ > lineWidth_)
      guess = static_cast<size_t>(static_cast<double>(left) *
                                  static_cast<double>(maxWidth_ - lineWidth_) /
                                  static_cast<double>(whole - lineWidth_));
    guess = std::clamp<size_t>(guess, 1, left - 1 > 0 ? left - 1 : 1);
    if (guess < hi) {
      if (probe(guess)) {
        for (size_t step = 1; lo + step < hi && probe(lo + step);) step *= 2;
      } else {
        for (size_t step = 1; hi > lo + step && !probe(hi - step);) step *= 2;
      }
    }
    while (hi - lo > 1) probe(lo + (hi - lo) / 2);
    return {lo, loWidth};
  }

  int64_t maxWidth_;
  const FontSpec& font_;
  TextMeasurer& measurer_;
  std::vector<std::string>& out_;
  std::string line_;
  size_t lastBlank_ = std::string::npos;  // byte position in line_, npos for none
  std::vector<size_t> ends_;              // end of each code point of the current word
  int64_t lineWidth_ = 0;                 // width of line_; -1 when not measured yet
};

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
        PieceBreaker(maxWidth, font, measurer, out).run(piece);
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
