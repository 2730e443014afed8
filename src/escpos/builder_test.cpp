/*
 * Pins the exact byte streams of DecodeOrBuild and BuildLocalTestTicket, comparing whole strings
 * so that a stray, missing or reordered command fails. The expected bytes are put together from
 * kInit, table() and kCut, which are spelled out here instead of being taken from the builder, so
 * a changed constant there shows up as a mismatch. The DecodeOrBuild tests go from the choice
 * between payload and preview lines, through the count of replaced characters, to the names of the
 * single-byte tables. The ticket tests use a fixed time for an exact comparison, then check only
 * the stamp's shape when the clock supplies it.
 */
#include "escpos/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/base64.h"

namespace escpos {
namespace {

using namespace std::string_literals;

const std::string kInit = "\x1b\x40";
// Holds the three line feeds as well as the cut command, because the builder emits them together.
// The s suffix keeps the trailing zero byte, which a plain literal converted to std::string would
// drop.
const std::string kCut = "\n\n\n\x1d\x56\x42\x00"s;
// Kanji mode off, then ESC t n.
std::string table(uint8_t n) {
  // The number goes out as one raw byte, not as digits: table(19) ends in 0x13. For table(0) that
  // byte is NUL, which std::string carries like any other.
  return "\x1c\x2e\x1b\x74"s + static_cast<char>(n);
}
const std::string kPC437 = table(0);  // the empty and unknown names

// When a row sets both payload and lines, want shows which of the two was used: "Hello" can come
// only from the payload, the order text only from the lines.
struct Case {
  const char* name;
  std::string payload;
  std::vector<std::string> lines;
  std::string codePage;
  std::string want;
};

TEST(DecodeOrBuild, PayloadOrPreviewLines) {
  std::string everyByte;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string everyByte64 = core::base64Encode(everyByte);
  const std::vector<std::string> lines = {"Order #1042", "2 x Tea"};

  // In the row with two markers and an empty last line, the empty line resets the builder's
  // end-in-cut state, so a lone line feed and one more cut follow the second marker.
  const std::vector<Case> cases = {
      {"payload returned unchanged, nothing added", "SGVsbG8=", lines, "cp858", "Hello"},
      {"blanks and line breaks around the payload", " \r\n\tSGVsbG8=\n  ", lines, "", "Hello"},
      {"line breaks inside the payload", "SGVs\r\nbG8=", {}, "", "Hello"},
      {"every byte value survives", everyByte64, {}, "", everyByte},
      {"asterisk: not base64", "SGVs*bG8=", lines, "",
       kInit + kPC437 + "Order #1042\n2 x Tea\n" + kCut},
      {"missing trailing padding", "SGVsbG8", lines, "",
       kInit + kPC437 + "Order #1042\n2 x Tea\n" + kCut},
      {"blank payload", "  \n ", lines, "", kInit + kPC437 + "Order #1042\n2 x Tea\n" + kCut},
      {"nothing at all", "", {}, "", kInit + kPC437 + kCut},
      {"nothing at all, cp858", "", {}, "cp858", kInit + table(19) + kCut},
      {"cp1252 in capitals with blanks", "", {"x"}, "  CP1252 ", kInit + table(16) + "x\n" + kCut},
      {"cp858 any case", "", {"x"}, "Cp858", kInit + table(19) + "x\n" + kCut},
      {"utf-8 selects no table", "", {"x"}, "utf-8", kInit + "x\n" + kCut},
      {"an unknown name is PC437", "", {"x"}, "big5", kInit + kPC437 + "x\n" + kCut},
      {"cut marker with text around prints only the cut",
       "",
       {"a", "--[--- CUT ---]--", "b"},
       "",
       kInit + kPC437 + "a\n" + kCut + "b\n" + kCut},
      {"marker on the last line: its cut is the only one",
       "",
       {"a", "[--- CUT ---]"},
       "",
       kInit + kPC437 + "a\n" + kCut},
      {"a line after the last marker: the final cut follows it",
       "",
       {"[--- CUT ---]", "a", "[--- CUT ---]", ""},
       "",
       kInit + kPC437 + kCut + "a\n" + kCut + "\n" + kCut},
      {"empty line is a lone line feed",
       "",
       {"a", "", "b"},
       "",
       kInit + kPC437 + "a\n\nb\n" + kCut},
      {"UTF-8 text goes out byte for byte",
       "",
       {"Caf\xc3\xa9 \xe2\x82\xac"
        "5"},
       "utf-8",
       kInit +
           "Caf\xc3\xa9 \xe2\x82\xac"
           "5\n" +
           kCut},
      {"cp858: text in the table the printer was told to use",
       "",
       {"Caf\xc3\xa9 \xe2\x82\xac"
        "5"},
       "cp858",
       kInit + table(19) + "Caf\x82 \xd5" + "5\n" + kCut},
      {"cp1252: the same text in WPC1252",
       "",
       {"Caf\xc3\xa9 \xe2\x82\xac"
        "5"},
       "cp1252",
       kInit + table(16) + "Caf\xe9 \x80" + "5\n" + kCut},
      {"GBK names GB18030: Kanji mode on (FS &), no ESC t, the cut marker still found",
       "",
       {"\xe8\xae\xa2\xe5\x8d\x95 x", "[--- CUT ---]"},
       " GBK",
       kInit + "\x1c\x26\xb6\xa9\xb5\xa5 x\n" + kCut},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message, as the assertions below are shared by all rows.
    SCOPED_TRACE(c.name);
    auto got = DecodeOrBuild(c.payload, c.lines, c.codePage);
    // Ends the whole test on failure, since the next line would dereference a result without a
    // value; a mismatch in bytes lets the remaining rows run.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, c.want);
  }
}

TEST(DecodeOrBuild, CountsWhatTheTableLacks) {
  // Two lines, two characters CP858 has no code for; a payload converts nothing.
  auto built = DecodeOrBuild("", {"\xe4\xb8\xad 1", "\xf0\x9f\x98\x80 \xe2\x82\xac"}, "cp858");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->table, CodeTable::PC858);
  // The count is per character, not per UTF-8 byte: the first line lacks one character of three
  // bytes and the second one of four, which makes 2. The euro sign is in CP858 as 0xD5 and adds
  // nothing.
  EXPECT_EQ(built->replaced, 2u);
  EXPECT_EQ(built->bytes, kInit + table(19) + "? 1\n? \xd5\n" + kCut);
  // The empty name: PC437, which has no euro sign.
  auto plain = DecodeOrBuild("", {"\xe2\x82\xac 5 \xc3\xa9"}, "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->table, CodeTable::PC437);
  // Only the euro sign is counted; the accented e exists in PC437 as 0x82, so it shows that a
  // replacement leaves the rest of the line intact.
  EXPECT_EQ(plain->replaced, 1u);
  EXPECT_EQ(plain->bytes, kInit + kPC437 + "? 5 \x82\n" + kCut);
  // UTF-8 is sent as it is and named so.
  auto utf8 = DecodeOrBuild("", {"\xe2\x82\xac"}, "UTF-8");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->table, CodeTable::Utf8);
  EXPECT_EQ(tableName(utf8->table), "UTF-8");
  EXPECT_EQ(utf8->replaced, 0u);
  auto payload = DecodeOrBuild("SGVsbG8=", {"\xe4\xb8\xad"}, "cp858");
  ASSERT_TRUE(payload);
  // The preview line holds a character CP858 lacks, so a count of 0 proves the line was never
  // converted once the payload had decoded.
  EXPECT_EQ(payload->replaced, 0u);
  EXPECT_EQ(payload->bytes, "Hello");
}

// Every table by each of its names: the ESC t number and the text in the table's bytes (the
// bytes as Python's codecs encode the text).
TEST(DecodeOrBuild, EveryTableByEveryName) {
  // Some literals are split after a hex escape because such an escape takes in every hex digit
  // that follows: 0x9C followed by the text 5 would otherwise be read as the single value 0x9C5.
  const struct {
    std::vector<std::string> names;
    uint8_t escT;
    std::string text, bytes;
  } cases[] = {
      {{"cp437", "CP437", "ibm437", "pc437", "437"},
       0,
       "Caf\u00e9 \u00a35 \u00b1",
       "Caf\x82 \x9c"
       "5 \xf1"},
      {{"katakana", "JIS_X0201", "jis-x0201"}, 1, "\uff76\uff9e\uff71", "\xb6\xde\xb1"},
      {{"cp850", "ibm850", "pc850", "850"},
       2,
       "\u00d1and\u00fa \u00a9",
       "\xa5"
       "and\xa3 \xb8"},
      {{"cp860", "ibm860", "pc860", "860"}, 3, "A\u00e7\u00e3o", "A\x87\x84o"},
      {{"cp863", "ibm863", "pc863", "863"},
       4,
       "Qu\u00e9bec \u00b6",
       "Qu\x82"
       "bec \x86"},
      {{"cp865", "ibm865", "pc865", "865"},
       5,
       "Sm\u00f8rbr\u00f8d",
       "Sm\x9brbr\x9b"
       "d"},
      {{"cp857", "ibm857", "pc857", "857"}, 13, "\u015ei\u015fli", "\x9ei\x9fli"},
      {{"cp737", "ibm737", "pc737", "737"}, 14, "\u039a\u03b1\u03bb\u03ae", "\x89\x98\xa2\xe3"},
      {{"iso-8859-7", "ISO_8859-7", "iso8859-7", "greek"},
       15,
       "\u039a\u03b1\u03bb\u03ae",
       "\xca\xe1\xeb\xde"},
      {{"cp1252", "windows-1252", "Windows_1252", "win1252", "wpc1252", "1252", "iso-8859-1",
        "iso8859-1", "latin1"},
       16,
       "Caf\u00e9 \u20ac5",
       "Caf\xe9 \x80"
       "5"},
      {{"cp866", "ibm866", "pc866", "866"},
       17,
       "\u041f\u0440\u0438\u0432\u0435\u0442",
       "\x8f\xe0\xa8\xa2\xa5\xe2"},
      {{"cp852", "ibm852", "pc852", "852"},
       18,
       "\u0141\u00f3d\u017a",
       "\x9d\xa2"
       "d\xab"},
      {{"cp858", "ibm858", "pc858", "858"},
       19,
       "Caf\u00e9 \u20ac5",
       "Caf\x82 \xd5"
       "5"},
      {{"cp775", "ibm775", "pc775", "775"}, 33, "R\u012bga", "R\x8cga"},
      {{"cp855", "ibm855", "pc855", "855"},
       34,
       "\u041f\u0440\u0438\u0432\u0435\u0442",
       "\xdd\xe1\xb7\xeb\xa8\xe5"},
      {{"cp862", "ibm862", "pc862", "862"}, 36, "\u05e9\u05dc\u05d5\u05dd", "\x99\x8c\x85\x8d"},
      {{"cp864", "ibm864", "pc864", "864"}, 37, "\ufeb3\ufee1 \u0663", "\xd3\xef \xb3"},
      {{"iso-8859-2", "iso8859-2", "latin2", "l2"},
       39,
       "\u0141\u00f3d\u017a",
       "\xa3\xf3"
       "d\xbc"},
      {{"iso-8859-15", "ISO-8859-15", "iso8859-15", "latin9", "latin-9", "l9"},
       40,
       "\u20ac \u0152uvre",
       "\xa4 \xbcuvre"},
      {{"cp1250", "windows-1250", "win1250", "wpc1250", "1250"},
       45,
       "\u0141\u00f3d\u017a",
       "\xa3\xf3"
       "d\x9f"},
      {{"cp1251", "windows-1251", "win1251", "wpc1251", "1251"},
       46,
       "\u041f\u0440\u0438\u0432\u0435\u0442",
       "\xcf\xf0\xe8\xe2\xe5\xf2"},
      {{"cp1253", "windows-1253", "win1253", "wpc1253", "1253"},
       47,
       "\u039a\u03b1\u03bb\u03ae",
       "\xca\xe1\xeb\xde"},
      {{"cp1254", "windows-1254", "win1254", "wpc1254", "1254"},
       48,
       "\u015ei\u015fli",
       "\xdei\xfeli"},
      {{"cp1257", "windows-1257", "win1257", "wpc1257", "1257"}, 51, "R\u012bga", "R\xeega"},
  };
  for (const auto& c : cases) {
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      // The blanks around the name make each alias exercise the trimming in codeTableFor too; the
      // capitals and underscores in some names exercise its other normalising steps.
      auto built = DecodeOrBuild("", {c.text}, " " + name + " ");
      ASSERT_TRUE(built);
      EXPECT_EQ(built->bytes, kInit + table(c.escT) + c.bytes + "\n" + kCut);
      EXPECT_EQ(built->replaced, 0u);
      // Checks the table reported to the caller apart from the bytes sent. A table without a
      // number gives an empty optional, which compares unequal to any escT.
      EXPECT_EQ(escTNumber(built->table), c.escT);
    }
  }
}

// Builds a time point from local wall-clock fields, so the ticket's local stamp reads the same in
// whatever time zone the test runs.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could shift a
  // summer time by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BuildLocalTestTicket, ExactBytes) {
  const std::string eq(42, '='), dash(42, '-');
  auto ticket =
      BuildLocalTestTicket("LAN 127.0.0.1:9100", "dev-7f3a", localTime(2025, 3, 7, 9, 5, 3));
  // The s suffixes keep the zero bytes inside the commands that switch off double size and bold
  // and return to left alignment. Without them the expected text would end at the first NUL.
  const std::string want =
      "\x1b\x40"
      "\x1b\x74\x13"
      "\x1b\x61\x01"
      "\x1b\x45\x01"
      "\x1d\x21\x11"
      "KESTROVIA AGENT\n"
      "\x1d\x21\x00"s
      "LOCAL HARDWARE TEST OK\n"
      "\x1b\x45\x00"s
      "\x1b\x61\x00"s +
      eq + "\n" +
      "Target : LAN 127.0.0.1:9100\n"
      "UID    : dev-7f3a\n"
      "Time   : 2025-03-07 09:05:03\n" +
      dash + "\n" +
      "If you can read this receipt cleanly,\n"
      "your thermal printer connection is ready\n"
      "for hands-free WooCommerce auto-printing!\n" +
      eq + "\n" + "\x1b\x61\x01" + std::string(kVendorWebAddress) + "\n\n\n\n" +
      "\x1d\x56\x42\x00"s;
  EXPECT_EQ(ticket, want);
}

TEST(BuildLocalTestTicket, EmptyUIDAndTheCurrentTime) {
  auto ticket = BuildLocalTestTicket("Preview", "");
  // An empty UID must leave its label in place with nothing between it and the next line.
  EXPECT_THAT(ticket, ::testing::HasSubstr("\nUID    : \nTime   : "));
  // Stamped at build time; the clock's value itself is not predictable, its shape is.
  const std::string lead = "Time   : ";
  auto at = ticket.find(lead);
  // Without this stop, npos plus the nine characters of lead would wrap round to offset 8, and the
  // checks below would look at unrelated ticket text.
  ASSERT_NE(at, std::string::npos);
  // Twenty characters are the 19 of the stamp and its line feed, so a longer stamp fails on the
  // last one.
  const std::string stamp = ticket.substr(at + lead.size(), 20);
  const std::string shape = "dddd-dd-dd dd:dd:dd\n";
  // substr returns less than asked for near the end of the ticket, so the size must match before
  // the loop indexes stamp by shape's positions.
  ASSERT_EQ(stamp.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    // A d in shape stands for any decimal digit; every other character must match literally.
    if (shape[i] == 'd') {
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    } else {
      EXPECT_EQ(stamp[i], shape[i]) << stamp;
    }
  }
}

}  // namespace
}  // namespace escpos
