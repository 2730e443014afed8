#include "core/text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  abc \t\r\n", "abc"},
      {"\xC2\xA0"
       "x\xE3\x80\x80",
       "x"},                                     // no-break space, ideographic space
      {"\xE2\x80\x83 a b \xE2\x80\xA8", "a b"},  // em space, line separator
      {"", ""},
      {" \n ", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"\xC3\xA9", "\xC3\xA9"},
      // The end of the text: a character of several bytes before ASCII spaces, a broken
      // sequence (kept as it is), a space of several bytes after ASCII spaces.
      {"x\xC3\xA9  ", "x\xC3\xA9"},
      {" ab\xE2\x80", "ab\xE2\x80"},
      {"ab \xC2\xA0", "ab"},
      {"\xE2\x80\x83\xFF \n", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << quote(c.in);
}

TEST(Text, QuoteMatchesGoEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\x01\x7f", "\"\\n\\t\\r\\x01\\x7f\""},
      {"caf\xC3\xA9 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"\xff", "\"\\xff\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      // Space separators other than the ASCII space, format characters and private use
      // are escaped; the replacement character and variation selectors are printed.
      {"a\xC2\xA0"
       "b",
       "\"a\\u00a0b\""},
      {"\xE3\x80\x80\xE2\x80\x83\xE2\x80\xAF", "\"\\u3000\\u2003\\u202f\""},
      {"\xD8\x80\xEE\x80\x80", "\"\\u0600\\ue000\""},
      {"\xF3\xB0\x80\x80\xF3\xA0\x80\x81", "\"\\U000f0000\\U000e0001\""},
      {"\xEF\xBF\xBD\xF3\xA0\x84\x80", "\"\xEF\xBF\xBD\xF3\xA0\x84\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

TEST(Text, ControlCharactersAreFoundAndEscaped) {
  struct Case {
    std::string in, escaped;
    bool control;
  };
  const Case cases[] = {
      {"plain C:\\path \"q\" \xE4\xB8\xAD", "plain C:\\path \"q\" \xE4\xB8\xAD", false},
      {"a\r\nb\tc", "a\\r\\nb\\tc", true},
      {std::string("nul\0x", 5), "nul\\x00x", true},
      {"esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f", true},
      {"next line \xC2\x85 end", "next line \\u0085 end", true},
      {"bad byte \x85 kept", "bad byte \x85 kept", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControl(c.in), c.escaped) << quote(c.in);
    EXPECT_EQ(hasControlCharacter(c.in), c.control) << quote(c.in);
  }
}

TEST(Text, Utf16RoundTripAndNulRefused) {
  std::string s =
      "Kasse \xE6\x94\xB6\xE9\x93\xB6 \xF0\x9F\x96\xA8";  // CJK and an astral printer emoji
  auto w = utf8ToUtf16(s);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), 11u);  // emoji is a surrogate pair
  EXPECT_EQ(utf16ToUtf8(*w), s);
  auto bad = utf8ToUtf16(std::string("a\0b", 3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid argument");
}

TEST(Text, DecodeRuneReplacesInvalidBytes) {
  auto cps = codePoints("a\xC3(\xE2\x82\xAC\xED\xA0\x80");
  std::vector<char32_t> want = {'a', 0xFFFD, '(', 0x20AC, 0xFFFD, 0xFFFD, 0xFFFD};
  EXPECT_EQ(cps, want);
}

TEST(Text, EastAsianWideCharacters) {
  for (char32_t c : {U'\u4e2d', U'\u8ba2', U'\u3042', U'\u30a2', U'\ud55c', U'\u3000', U'\uff0c',
                     U'\uffe5', U'\U0001F600', U'\U00020087'})
    EXPECT_TRUE(isEastAsianWide(c)) << std::hex << uint32_t(c);
  for (char32_t c : {U'A', U' ', U'\u00e9', U'\u00a5', U'\u20ac', U'\u2500', U'\uff61', U'\u0416'})
    EXPECT_FALSE(isEastAsianWide(c)) << std::hex << uint32_t(c);
}

TEST(Text, EqualFold) {
  EXPECT_TRUE(equalFold("Store_URL", "store_url"));
  EXPECT_TRUE(equalFold("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9"));
  EXPECT_TRUE(equalFold("\xE2\x84\xAA", "k"));  // Kelvin sign
  EXPECT_FALSE(equalFold("store_url", "store_ur"));
  EXPECT_FALSE(equalFold("a", "b"));
  // Latin Extended-A: the capital is on the odd code point from U+0139 to U+0148.
  struct Pair {
    const char *a, *b;
    bool same;
  } pairs[] = {
      {"\xC4\xB9", "\xC4\xBA", true},   // L with acute
      {"\xC4\xBA", "\xC4\xBB", false},  // l with acute vs L with cedilla
      {"\xC5\x87", "\xC5\x88", true},   // N with caron
      {"\xC5\xB9", "\xC5\xBA", true},   // Z with acute
      {"\xC5\xBA", "\xC5\xBB", false}, {"\xC5\x8A", "\xC5\x8B", true},  // eng
      {"\xC5\xB8", "\xC3\xBF", true},                                   // Y with diaeresis
      {"\xCF\x82", "\xCE\xA3", true},  // final sigma, capital sigma
      {"\xCE\x86", "\xCE\xAC", true},  // alpha with tonos
      {"\xC2\xB5", "\xCE\x9C", true},  // micro sign, capital mu
  };
  for (const auto& p : pairs) EXPECT_EQ(equalFold(p.a, p.b), p.same) << quote(p.a) << quote(p.b);
}

TEST(Text, CutTextKeepsWholeCharactersAndMarksTheCut) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"short", 1024, "short"},
      {std::string(1024, 'a'), 1024, std::string(1024, 'a')},
      {std::string(1025, 'a'), 1024, std::string(1021, 'a') + "\u2026"},
      {std::string(4 << 20, 'x'), 1024, std::string(1021, 'x') + "\u2026"},
      // 1021 bytes would end inside the euro sign that starts at byte 1020: keep it out.
      {std::string(1020, 'a') + euro + "tail", 1024, std::string(1020, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    std::string got = cutText(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.in.size();
    EXPECT_LE(got.size(), c.max);
  }
}

}  // namespace
}  // namespace core
