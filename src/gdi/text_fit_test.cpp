/*
 * Checks the layout helpers against small tables of worked values, and the line wrapper against a
 * slow reference that adds one code point at a time. Where results are worked out by hand, a
 * measurer of 10 px per code point keeps the sums simple. The comparisons with the reference use
 * widths that vary by code point and count the measurements, so both the lines and the effort can
 * be checked. The random texts come from a fixed seed, so a failing round can be repeated.
 */
#include "gdi/text_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/text.h"
#include "tests/support/fixed_width_measurer.h"

namespace gdi {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

TEST(FontForScale, ChangesOnlyTheHeightAndBoldForTwoByTwo) {
  const struct {
    const char* scale;
    bool bold;
    int64_t height;
    bool wantBold;
  } cases[] = {
      {"1x2", false, 29, false}, {"2x1", true, 25, true}, {"2x2", false, 35, true},
      {"1x1", false, 20, false}, {"", true, 20, true},    {"1X2", false, 20, false},
  };
  // Underline is passed as true in every row and must survive each scale. At base 20 the heights
  // are exact (20 x 1.45 = 29), and "1X2" falls back to 20 because names match case-sensitively.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    FontSpec f = fontForScale(20, c.scale, c.bold, true);
    EXPECT_EQ(f, (FontSpec{.HeightPx = c.height, .Bold = c.wantBold, .Underline = true}));
  }
  // 24 x 1.45 = 34.8, 14 x 1.25 = 17.5 (a half rounds away from zero).
  EXPECT_EQ(fontForScale(24, "1x2", false, false).HeightPx, 35);
  EXPECT_EQ(fontForScale(14, "2x1", false, false).HeightPx, 18);
}

// In "rest after the blank carries on", "a bcd" fills 50 px and "e" overflows. The line ends at
// the blank as "a", "bcde" carries on and takes "f", and "g" starts the last line.
TEST(WrapByPixelWidth, BreaksAtBlanksAndInsideLongWords) {
  FixedWidthMeasurer m(10);  // 10 px per code point
  FontSpec f{.HeightPx = 20};
  const struct {
    const char* name;
    std::string text;
    int64_t width;
    Lines want;
  } cases[] = {
      {"two words", "hello world", 60, {"hello", "world"}},
      {"word without blanks",
       std::string(40, 'x'),
       100,
       {std::string(10, 'x'), std::string(10, 'x'), std::string(10, 'x'), std::string(10, 'x')}},
      {"blank pieces vanish", "a\n\n  \nb", 100, {"a", "b"}},
      {"carriage returns", "a\r\r\nb\r", 100, {"a", "b"}},
      {"fitting line keeps leading blanks", "    Grind", 100, {"    Grind"}},
      {"broken line loses leading blanks", "    Grind", 40, {"Grin", "d"}},
      {"trailing blanks before a break", "abc   def", 50, {"abc", "def"}},
      {"break after the last blank", "aa bb cc", 50, {"aa bb", "cc"}},
      {"blank at the break point dropped", "aaaa bbbb", 40, {"aaaa", "bbbb"}},
      {"rest after the blank carries on", "a bcdefg", 50, {"a", "bcdef", "g"}},
      {"tabs are not break opportunities", "ab\tcd", 30, {"ab\t", "cd"}},
      {"no blanks in CJK",
       "\u4E2D\u6587\u65E5\u672C\u8A9E",
       20,
       {"\u4E2D\u6587", "\u65E5\u672C", "\u8A9E"}},
      {"a code point wider than the line", "abc", 5, {"a", "b", "c"}},
      {"only blanks", "   ", 100, {}},
      {"empty", "", 100, {}},
      {"zero width keeps everything", "a\nb  ", 0, {"a\nb  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapByPixelWidth(c.text, c.width, f, m), c.want);
  }
}

TEST(WrapByPixelWidth, InvalidUtf8PassesThroughUnchanged) {
  FixedWidthMeasurer m(10);
  // The text is wider than 20 px, so it has to be broken instead of being returned whole; the
  // lines are cut from the original bytes, not re-encoded.
  EXPECT_THAT(wrapByPixelWidth("\xff\xfe \xc3", 20, {}, m), ElementsAre("\xff\xfe", "\xc3"));
}

// The wrapping rule stated as directly as possible: one code point at a time, measuring the
// whole candidate line each time. The wrapper must give the same lines with fewer
// measurements.
Lines wrapOneCodePointAtATime(std::string_view piece, int64_t maxWidth, const FontSpec& font,
                              TextMeasurer& measurer) {
  Lines out;
  std::string line;
  // Byte position in line of its latest blank, npos while it has none.
  size_t lastBlank = std::string::npos;
  auto trimRight = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (size_t i = 0; i < piece.size();) {
    const size_t begin = i;
    core::decodeRune(piece, i);
    const std::string c(piece.substr(begin, i - begin));
    const bool blank = c == " ";
    if (line.empty()) {
      if (!blank) line = c;
      continue;
    }
    if (measurer.MeasureWidth(line + c, font) <= maxWidth) {
      // Stored before the blank is appended, so it is the position of the blank itself.
      if (blank) lastBlank = line.size();
      line += c;
    } else if (blank) {
      // The overflowing blank is dropped, and further blanks are skipped while the line is empty.
      out.push_back(trimRight(line));
      line.clear();
      lastBlank = std::string::npos;
    } else if (lastBlank == std::string::npos) {
      out.push_back(line);
      // Taken unmeasured: a code point wider than maxWidth still gets a line, so the loop moves
      // on.
      line = c;
    } else {
      // At 10 px each and 60 px wide, "abcd efg" overflows at "f": "abcd" goes out and "ef"
      // carries on.
      out.push_back(trimRight(line.substr(0, lastBlank)));
      std::string rest = line.substr(lastBlank + 1);
      rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size()
                                                                     : rest.find_first_not_of(' '));
      line = rest + c;
      lastBlank = line.rfind(' ');
    }
  }
  if (line.find_first_not_of(' ') != std::string::npos) out.push_back(trimRight(line));
  return out;
}

// Widths that differ per code point, as a proportional face's do.
class ProportionalMeasurer : public TextMeasurer {
 public:
  int64_t MeasureWidth(std::string_view text, const FontSpec&) override {
    ++calls;
    int64_t w = 0;
    // ASCII costs 3 to 13 px, such as 12 for "a" (97 % 11 = 9). Every code point adds width, which
    // the wrapper's search by doubling and halving relies on.
    for (size_t i = 0; i < text.size();) w += 3 + core::decodeRune(text, i) % 11;
    return w;
  }
  int64_t calls = 0;
};

TEST(WrapByPixelWidth, SameLinesAsAddingOneCodePointAtATime) {
  std::mt19937 rng(20261220);
  const std::vector<std::string> pieces = {
      "a", "bb", "ccc", "Grind", "espresso", "\u4E2D\u6587", "\xff", "supercalifragilistic",
      " ", "  ", "   "};
  FontSpec f{.HeightPx = 20};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    // Widths start at 1 px, so some rounds are too narrow for even one code point.
    const int64_t width = 1 + static_cast<int64_t>(rng() % 160);
    ProportionalMeasurer ours, reference;
    Lines want = wrapOneCodePointAtATime(text, width, f, reference);
    // The wrapper keeps a piece that fits whole (leading blanks included) as it is.
    if (reference.MeasureWidth(text, f) <= width) want = {text};
    // Must follow the check above, which would otherwise expect a fitting text of blanks to be
    // kept.
    if (text.find_first_not_of(' ') == std::string::npos) want = {};
    ASSERT_EQ(wrapByPixelWidth(text, width, f, ours), want) << text << " @" << width;
  }
}

TEST(WrapByPixelWidth, ALongNoteTakesAFewMeasurementsPerLine) {
  std::string note;
  // Words of 1 to 9 equal letters, with a double blank after every seventh, and no newline, so the
  // whole note is broken as one piece.
  for (int i = 0; note.size() < 20000; ++i)
    note += std::string(1 + i % 9, static_cast<char>('a' + i % 26)) + (i % 7 ? " " : "  ");
  FontSpec f{.HeightPx = 20};
  ProportionalMeasurer ours, reference;
  const Lines lines = wrapByPixelWidth(note, 576, f, ours);
  EXPECT_EQ(lines, wrapOneCodePointAtATime(note, 576, f, reference));
  // The reference's count is filled by the comparison above, so this check has to come after it.
  // The wrapper must need less than a third of those measurements.
  EXPECT_LT(ours.calls * 3, reference.calls) << lines.size() << " lines";
}

TEST(FitAspect, FitsTheBoxKeepingTheAspect) {
  EXPECT_EQ(fitAspect(200, 100, 100, 100), (FittedSize{100, 50}));
  EXPECT_EQ(fitAspect(50, 50, 100, 200), (FittedSize{100, 100}));
  EXPECT_EQ(fitAspect(0, 10, 100, 100), (FittedSize{0, 0}));
  // An empty box gives scale 0, which is replaced by 1, so the picture keeps its own size.
  EXPECT_EQ(fitAspect(10, 10, 0, 0), (FittedSize{10, 10}));
  EXPECT_EQ(fitAspect(1000, 1, 10, 10), (FittedSize{10, 1}));  // never below 1
  EXPECT_EQ(fitAspect(3, 2, 5, 100), (FittedSize{5, 3}));      // 3.33 rounds to 3
}

TEST(Footers, ReadPageOfCount) {
  EXPECT_EQ(formatPageFooter(1, 12), "Page 1 / 12");
  EXPECT_EQ(formatPageFooter(2, 3), "Page 2 / 3");
}

TEST(MmToPx, RoundsHalvesAwayFromZeroAndNeverGoesNegative) {
  EXPECT_EQ(mmToPx(13, 300), 154);  // 153.54
  EXPECT_EQ(mmToPx(13, 203), 104);
  EXPECT_EQ(mmToPx(2, 203), 16);
  EXPECT_EQ(mmToPx(80, 600), 1890);
  EXPECT_EQ(mmToPx(12.7, 5), 3);  // exactly 2.5
  EXPECT_EQ(mmToPx(-3, 203), 0);
  // About 2.2e20 px, beyond what int64_t can hold, so the clamp has to come before the conversion.
  EXPECT_EQ(mmToPx(9.2e18, 600), kMaxPixels);  // saturates instead of overflowing
  EXPECT_EQ(roundPx(-2.5), -3);
}

TEST(AlignX, PlacesInsideTheWidthAndNeverLeftOfTheEdge) {
  // The spare 69 px halve to 34 in integer division, giving 10 + 34.
  EXPECT_EQ(alignX("center", 10, 100, 31), 44);
  EXPECT_EQ(alignX("right", 10, 100, 150), 10);
  EXPECT_EQ(alignX("right", 10, 100, 30), 80);
  // Centring would give 10 - 15 = -5, which is raised to the left edge.
  EXPECT_EQ(alignX("center", 10, 100, 131), 10);
  EXPECT_EQ(alignX("Center", 10, 100, 31), 10);
  EXPECT_EQ(alignX("left", 10, 100, 31), 10);
}

TEST(IsRepeatedChar, NeedsSixIdenticalBytes) {
  EXPECT_FALSE(isRepeatedChar("-----", '-'));
  EXPECT_TRUE(isRepeatedChar("------", '-'));
  EXPECT_FALSE(isRepeatedChar("---=---", '-'));
  EXPECT_FALSE(isRepeatedChar("======", '-'));
  EXPECT_FALSE(isRepeatedChar("", '-'));
}

}  // namespace
}  // namespace gdi
