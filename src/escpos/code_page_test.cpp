/*
 * Pins down the printer character tables with expected values written out by hand, so no system
 * converter is needed to run these checks. Names and ESC t numbers are first resolved to tables.
 * Fixed lines of text are then encoded and compared byte for byte, together with the count of
 * characters lost. Last come the decoding checks: text and whole byte ranges are sent through both
 * directions, and broken GB18030 must give replacement characters at exact places. The tests share
 * no state and can run in any order.
 */
#include "escpos/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace escpos {
namespace {

using namespace std::string_literals;

TEST(CodeTables, NamesSelectTables) {
  // Trimming, letter case and "_" for "-" are forgiven, but a hyphen is not dropped: "UTF_8"
  // becomes "utf-8" and matches, while "cp-858" stays unknown and falls back to PC437, as blank
  // names do.
  const std::vector<std::pair<std::string, CodeTable>> cases = {
      {"cp858", CodeTable::PC858},
      {" CP858 ", CodeTable::PC858},
      {"858", CodeTable::PC858},
      {"Cp1252", CodeTable::WPC1252},
      {"gb18030", CodeTable::GB18030},
      {"GBK", CodeTable::GB18030},
      {"gb2312", CodeTable::GB18030},
      {"cp936", CodeTable::GB18030},
      {"utf-8", CodeTable::Utf8},
      {"UTF_8", CodeTable::Utf8},
      {"utf8", CodeTable::Utf8},
      {"ibm866", CodeTable::PC866},
      {"windows-1251", CodeTable::WPC1251},
      {"iso-8859-15", CodeTable::Iso8859Latin9},
      {"", CodeTable::PC437},
      {"  ", CodeTable::PC437},
      {"big5", CodeTable::PC437},
      {"cp-858", CodeTable::PC437},
  };
  for (const auto& [name, table] : cases) EXPECT_EQ(codeTableFor(name), table) << name;
  EXPECT_EQ(escTNumber(CodeTable::GB18030), std::nullopt);
  EXPECT_EQ(escTNumber(CodeTable::Utf8), std::nullopt);
}

TEST(CodeTables, EscTNumbers) {
  // Epson's numbers for the standard tables.
  const std::pair<CodeTable, uint8_t> numbers[] = {
      {CodeTable::PC437, 0},          {CodeTable::Katakana, 1}, {CodeTable::PC850, 2},
      {CodeTable::PC860, 3},          {CodeTable::PC863, 4},    {CodeTable::PC865, 5},
      {CodeTable::PC857, 13},         {CodeTable::PC737, 14},   {CodeTable::Iso8859Greek, 15},
      {CodeTable::WPC1252, 16},       {CodeTable::PC866, 17},   {CodeTable::PC852, 18},
      {CodeTable::PC858, 19},         {CodeTable::PC775, 33},   {CodeTable::PC855, 34},
      {CodeTable::PC862, 36},         {CodeTable::PC864, 37},   {CodeTable::Iso8859Latin2, 39},
      {CodeTable::Iso8859Latin9, 40}, {CodeTable::WPC1250, 45}, {CodeTable::WPC1251, 46},
      {CodeTable::WPC1253, 47},       {CodeTable::WPC1254, 48}, {CodeTable::WPC1257, 51},
  };
  // Checking both directions on each pair also shows that no two tables share a number.
  for (auto [table, n] : numbers) {
    SCOPED_TRACE(std::string(tableName(table)));
    EXPECT_EQ(escTNumber(table), n);
    EXPECT_EQ(tableForEscT(n), table);
  }
  // Fails when a table is added to the library without a row above, so the list can't fall behind.
  EXPECT_EQ(std::size(numbers) + 1, allCodeTables().size());  // and GB18030
  // Numbers from the gaps between assigned ones (6 to 12, 20 to 26), the first after the last
  // table (52) and the largest byte.
  for (uint8_t n : {6, 7, 11, 12, 20, 21, 26, 52, 255})
    EXPECT_EQ(tableForEscT(n), std::nullopt) << int(n);
}

// One text with its expected bytes in three tables. Each lost count is compared with
// EncodedText::replaced and counts characters, not bytes: three Chinese characters are nine bytes
// of UTF-8 but add 3.
struct Row {
  const char* what;
  std::string text;  // UTF-8
  std::string pc858;
  size_t lostPc;
  std::string wpc1252;
  size_t lostWpc;
  std::string gb18030;
  size_t lostGb;
};

// The same bytes in both programs: the tables are the agent's own, not the system's.
TEST(CodeTables, LinesInEveryTableExactly) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xe1"
  // directly followed by "e" would be read as one escape. Keep the split when editing.
  const Row rows[] = {
      {"accents and the euro", "Caf\u00e9 5,00 \u20ac", "Caf\x82 5,00 \xd5", 0, "Caf\xe9 5,00 \x80",
       0, "Caf\xa8\xa6 5,00 \xa2\xe3", 0},
      {"German sharp s and umlauts", "Stra\u00dfe \u00e4\u00d6",
       "Stra\xe1"
       "e \x84\x99",
       0,
       "Stra\xdf"
       "e \xe4\xd6",
       0,
       "Stra\x81\x30\x89\x38"
       "e \x81\x30\x8a\x31\x81\x30\x89\x30",
       0},
      {"a Chinese line", "\u8ba2\u5355\u53f7 CN3001 \u5408\u8ba1\uff1a\uffe512.50",
       "??? CN3001 ????12.50", 7, "??? CN3001 ????12.50", 7,
       "\xb6\xa9\xb5\xa5\xba\xc5 CN3001 \xba\xcf\xbc\xc6\xa3\xba\xa3\xa4"
       "12.50",
       0},
      {"an emoji: GB18030 codes every character", "\U0001F600 ok", "? ok", 1, "? ok", 1,
       "\x94\x39\xfc\x36 ok", 0},
      {"punctuation only some tables have", "\u00b7\u2014\u2500", "\xfa?\xc4", 1, "\xb7\x97?", 1,
       "\xa1\xa4\xa1\xaa\xa9\xa4", 0},
      {"malformed UTF-8: one lost character per bad byte",
       "a\xff"
       "b\xc3",
       "a?b?", 2, "a?b?", 2, "a?b?", 2},
      {"ASCII control bytes pass", "\t1\x1b", "\t1\x1b", 0, "\t1\x1b", 0, "\t1\x1b", 0},
  };
  // UTF-8 is checked against the input itself, so even the malformed row must come out unchanged
  // with nothing counted as lost.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto pc = encodeText(r.text, CodeTable::PC858);
    auto wpc = encodeText(r.text, CodeTable::WPC1252);
    auto gb = encodeText(r.text, CodeTable::GB18030);
    auto utf = encodeText(r.text, CodeTable::Utf8);
    EXPECT_EQ(pc.bytes, r.pc858);
    EXPECT_EQ(pc.replaced, r.lostPc);
    EXPECT_EQ(wpc.bytes, r.wpc1252);
    EXPECT_EQ(wpc.replaced, r.lostWpc);
    EXPECT_EQ(gb.bytes, r.gb18030);
    EXPECT_EQ(gb.replaced, r.lostGb);
    EXPECT_EQ(utf.bytes, r.text) << "UTF-8 goes out as received";
    EXPECT_EQ(utf.replaced, 0u);
  }
}

TEST(CodeTables, DecodingReadsBackWhatEncodingWrote) {
  // Uses only characters that all three tables have; a single "?" would break the round trip.
  const std::string text = "Caf\u00e9 \u20ac \u00df \u00b7 \u00c4";
  for (CodeTable t : {CodeTable::PC858, CodeTable::WPC1252, CodeTable::GB18030}) {
    SCOPED_TRACE(std::string(tableName(t)));
    EXPECT_EQ(decodeText(encodeText(text, t).bytes, t), text);
  }
  const std::string chinese = "\u8ba2\u5355\u53f7 \U0001F600 \u4e02 \uffe5";
  EXPECT_EQ(decodeText(encodeText(chinese, CodeTable::GB18030).bytes, CodeTable::GB18030), chinese);

  // Every byte of a single-byte table reads as one character; CP1252 leaves five undefined.
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  // The first element spells out std::pair so the list's type can be deduced; the second may then
  // be plain braces.
  for (auto [t, undefined] : {std::pair{CodeTable::PC858, 0}, {CodeTable::WPC1252, 5}}) {
    const std::string back = decodeText(every, t);
    size_t replacement = 0;
    for (size_t at = back.find("\ufffd"); at != std::string::npos; at = back.find("\ufffd", at + 1))
      ++replacement;
    EXPECT_EQ(replacement, static_cast<size_t>(undefined)) << tableName(t);
    // Only a table without gaps can give back all 256 bytes. An undefined byte has already become
    // U+FFFD, which no longer tells which byte it was.
    if (undefined == 0) {
      EXPECT_EQ(encodeText(back, t).bytes, every) << tableName(t);
    }
  }
}

TEST(CodeTables, MalformedGb18030ReadsAsReplacementCharacters) {
  // A complete four-byte form with no character gives one U+FFFD, but a broken sequence loses only
  // its lead byte and reading resumes at the next one. So 81 30 81 gives U+FFFD, then "0" from the
  // 30, then U+FFFD for the lead byte left at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x80", "\ufffd"},                    // not a lead byte
      {"\xff", "\ufffd"},                    // not a lead byte
      {"\xb6", "\ufffd"},                    // lead byte cut off
      {"\x81\x30\x81", "\ufffd\x30\ufffd"},  // four-byte code cut off
      {"\xb6\x20", "\ufffd "},               // no trail byte
      {"\xe4\x30\x81\x30", "\ufffd"},        // past U+10FFFF
      {"\x84\x31\xa5\x30", "\ufffd"},        // past the last BMP code
      {"A\xb6\xa9z", "A\u8ba2z"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(decodeText(bytes, CodeTable::GB18030), want);
}

}  // namespace
}  // namespace escpos
