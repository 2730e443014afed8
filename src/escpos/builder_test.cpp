/*
 * Compares job streams and test tickets byte for byte with expected strings written out by hand.
 * The command bytes are spelled out again here instead of being taken from the builder, so a
 * changed command there makes a test fail. Job cases run from one table; the tickets use a fixed
 * time where the whole text is compared and a pattern where the real clock is used.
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
// Includes the three line feeds that come before each cut. The s suffix keeps the final zero byte,
// which a plain literal would lose on conversion to a string.
const std::string kCut = "\n\n\n\x1d\x56\x42\x00"s;

struct Case {
  const char* name;
  std::string payload;
  std::vector<std::string> lines;
  std::string codePage;
  std::string want;
};

TEST(DecodeOrBuild, PayloadOrPreviewLines) {
  std::string everyByte;
  // All 256 values, including zero and the command bytes, show that a payload passes through
  // without being treated as text.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string everyByte64 = core::base64Encode(everyByte);
  const std::vector<std::string> lines = {"Order #1042", "2 x Tea"};

  // SGVsbG8= is base64 for "Hello"; the same text without its "=" is refused and the lines print
  // instead. After ESC t, 0x13 is table 19 and 0x10 is table 16. The literals break before "5"
  // because a hex escape takes in every hex digit that follows it. The euro sign is three bytes in
  // UTF-8, D5 in CP858 and 80 in CP1252.
  const std::vector<Case> cases = {
      {"payload returned unchanged, nothing added", "SGVsbG8=", lines, "cp858", "Hello"},
      {"blanks and line breaks around the payload", " \r\n\tSGVsbG8=\n  ", lines, "", "Hello"},
      {"line breaks inside the payload", "SGVs\r\nbG8=", {}, "", "Hello"},
      {"every byte value survives", everyByte64, {}, "", everyByte},
      {"asterisk: not base64", "SGVs*bG8=", lines, "", kInit + "Order #1042\n2 x Tea\n" + kCut},
      {"missing trailing padding", "SGVsbG8", lines, "", kInit + "Order #1042\n2 x Tea\n" + kCut},
      {"blank payload", "  \n ", lines, "", kInit + "Order #1042\n2 x Tea\n" + kCut},
      {"nothing at all", "", {}, "", kInit + kCut},
      {"nothing at all, cp858", "", {}, "cp858", kInit + "\x1b\x74\x13" + kCut},
      {"cp1252 in capitals with blanks", "", {"x"}, "  CP1252 ", kInit + "\x1b\x74\x10x\n" + kCut},
      {"cp858 any case", "", {"x"}, "Cp858", kInit + "\x1b\x74\x13x\n" + kCut},
      {"858 selects no table", "", {"x"}, "858", kInit + "x\n" + kCut},
      {"utf-8 selects no table", "", {"x"}, "utf-8", kInit + "x\n" + kCut},
      {"cut marker with text around prints only the cut",
       "",
       {"a", "--[--- CUT ---]--", "b"},
       "",
       kInit + "a\n" + kCut + "b\n" + kCut},
      {"marker at the end gives two cuts",
       "",
       {"a", "[--- CUT ---]"},
       "",
       kInit + "a\n" + kCut + kCut},
      {"empty line is a lone line feed", "", {"a", "", "b"}, "", kInit + "a\n\nb\n" + kCut},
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
       kInit + "\x1b\x74\x13" + "Caf\x82 \xd5" + "5\n" + kCut},
      {"cp1252: the same text in WPC1252",
       "",
       {"Caf\xc3\xa9 \xe2\x82\xac"
        "5"},
       "cp1252",
       kInit + "\x1b\x74\x10" + "Caf\xe9 \x80" + "5\n" + kCut},
      {"GBK names GB18030: no table command, the cut marker still found",
       "",
       {"\xe8\xae\xa2\xe5\x8d\x95 x", "[--- CUT ---]"},
       " GBK",
       kInit + "\xb6\xa9\xb5\xa5 x\n" + kCut + kCut},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    auto got = DecodeOrBuild(c.payload, c.lines, c.codePage);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, c.want);
  }
}

TEST(DecodeOrBuild, CountsWhatTheTableLacks) {
  // Two lines, two characters CP858 has no code for; a payload converts nothing.
  auto built = DecodeOrBuild("", {"\xe4\xb8\xad 1", "\xf0\x9f\x98\x80 \xe2\x82\xac"}, "cp858");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->table, CodeTable::PC858);
  // Counts characters and not bytes: one is three bytes long in UTF-8 and the other four, yet each
  // adds one "?" and one to the count. The euro sign has a code and is not counted.
  EXPECT_EQ(built->replaced, 2u);
  EXPECT_EQ(built->bytes, kInit + "\x1b\x74\x13? 1\n? \xd5\n" + kCut);
  auto payload = DecodeOrBuild("SGVsbG8=", {"\xe4\xb8\xad"}, "cp858");
  ASSERT_TRUE(payload);
  // With a valid payload the preview lines are never converted, so the character CP858 lacks
  // leaves no trace.
  EXPECT_EQ(payload->replaced, 0u);
  EXPECT_EQ(payload->bytes, "Hello");
}

// Gives the time point for a local wall clock time, so the ticket prints the same digits in
// whatever time zone the test runs.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2025 becomes 125 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BuildLocalTestTicket, ExactBytes) {
  const std::string eq(42, '='), dash(42, '-');
  auto ticket =
      BuildLocalTestTicket("LAN 127.0.0.1:9100", "dev-7f3a", localTime(2025, 3, 7, 9, 5, 3));
  // Neighbouring literals join into one before the s suffix applies, so the whole run becomes a
  // std::string and keeps its zero bytes.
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
  // An empty UID still leaves its label and line in place.
  EXPECT_THAT(ticket, ::testing::HasSubstr("\nUID    : \nTime   : "));
  // Stamped at build time; the clock's value itself is not predictable, its shape is.
  const std::string lead = "Time   : ";
  auto at = ticket.find(lead);
  ASSERT_NE(at, std::string::npos);
  // Twenty characters: 19 for the date and time and one for the line feed, which shows that
  // nothing follows the seconds.
  const std::string stamp = ticket.substr(at + lead.size(), 20);
  const std::string shape = "dddd-dd-dd dd:dd:dd\n";
  ASSERT_EQ(stamp.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    // "d" stands for any digit; every other character of the shape must match exactly.
    if (shape[i] == 'd') {
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    } else {
      EXPECT_EQ(stamp[i], shape[i]) << stamp;
    }
  }
}

}  // namespace
}  // namespace escpos
