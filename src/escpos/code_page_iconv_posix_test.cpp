// The agent's own tables against the C library's converters, character by character: the
// whole BMP and a sample above it for GB18030, the whole BMP and every byte for each
// single-byte table.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "escpos/code_page.h"

namespace escpos {
namespace {

// Holds one iconv descriptor from construction to destruction and converts a string per call, so a
// test can reuse it for thousands of characters. Check ok() before converting.
class Iconv {
 public:
  // iconv_open takes the target encoding first, so ("UTF-8", "GB18030") decodes and ("GB18030",
  // "UTF-8") encodes.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The whole input converted, or nothing when iconv refuses any of it.
  std::optional<std::string> operator()(const std::string& in) {
    // Null buffers put the descriptor back in its initial state, so an input refused earlier
    // cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Output can outgrow input: U+00DF is two bytes in UTF-8 but four in GB18030. Those two bytes
    // get 2 * 4 + 8 = 16 bytes of room.
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size(), dstLeft = out.size();
    char* dst = out.data();
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string utf8(char32_t c) {
  std::string s;
  core::appendUtf8(s, c);
  return s;
}

// The C library's name of each single-byte table and the bytes iconv is asked about: the
// upper half, except Katakana, which is the JIS X 0201 half of Shift_JIS.
struct SingleByteTable {
  CodeTable table;
  const char* iconvName;
  int first = 0x80, last = 0xFF;
};

const SingleByteTable kSingleByteTables[] = {
    {CodeTable::PC437, "CP437"},
    {CodeTable::Katakana, "SHIFT_JIS", 0xA1, 0xDF},
    {CodeTable::PC850, "CP850"},
    {CodeTable::PC860, "CP860"},
    {CodeTable::PC863, "CP863"},
    {CodeTable::PC865, "CP865"},
    {CodeTable::PC857, "CP857"},
    {CodeTable::PC737, "CP737"},
    {CodeTable::Iso8859Greek, "ISO-8859-7"},
    {CodeTable::WPC1252, "CP1252"},
    {CodeTable::PC866, "CP866"},
    {CodeTable::PC852, "CP852"},
    {CodeTable::PC858, "CP858"},
    {CodeTable::PC775, "CP775"},
    {CodeTable::PC855, "CP855"},
    {CodeTable::PC862, "CP862"},
    {CodeTable::PC864, "CP864"},
    {CodeTable::Iso8859Latin2, "ISO-8859-2"},
    {CodeTable::Iso8859Latin9, "ISO-8859-15"},
    {CodeTable::WPC1250, "CP1250"},
    {CodeTable::WPC1251, "CP1251"},
    {CodeTable::WPC1253, "CP1253"},
    {CodeTable::WPC1254, "CP1254"},
    {CodeTable::WPC1257, "CP1257"},
};

TEST(CodeTablesAgainstIconv, EverySingleByteTableIsListed) {
  size_t singleByte = 0;
  for (CodeTable t : allCodeTables()) singleByte += t != CodeTable::GB18030 ? 1 : 0;
  EXPECT_EQ(std::size(kSingleByteTables), singleByte);
}

TEST(CodeTablesAgainstIconv, EveryCharacterEncodesAsIconvDoes) {
  // GB18030 in full; a single-byte table below 0x80 is ASCII on the printer, so there only
  // iconv's one-byte codes from 0x80 up count (CP864's Arabic percent sign at 0x25 and
  // Shift_JIS's yen sign at 0x5C are not the printer's).
  struct Table {
    CodeTable table;
    const char* iconvName;
    char32_t last;
    int firstByte;
  };
  std::vector<Table> tables = {{CodeTable::GB18030, "GB18030", 0x10FFFF, 0}};
  for (const SingleByteTable& t : kSingleByteTables)
    tables.push_back({t.table, t.iconvName, 0xFFFF, t.first});
  for (const Table& t : tables) {
    SCOPED_TRACE(t.iconvName);
    Iconv conv(t.iconvName, "UTF-8");
    ASSERT_TRUE(conv.ok());
    int mismatches = 0;
    for (char32_t c = 1; c <= t.last && mismatches < 10; c += c < 0x10000 ? 1 : 97) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string text = utf8(c);
      const EncodedText ours = encodeText(text, t.table);
      auto theirs = conv(text);
      if (t.firstByte != 0) {
        if (c < 0x80) {
          theirs = text;
        } else if (theirs &&
                   (theirs->size() != 1 || static_cast<uint8_t>((*theirs)[0]) < t.firstByte ||
                    static_cast<uint8_t>((*theirs)[0]) < 0x80)) {
          theirs.reset();
        }
      }
      const bool same = theirs ? ours.replaced == 0 && ours.bytes == *theirs : ours.replaced == 1;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": ours "
                      << core::quote(ours.bytes) << ", iconv "
                      << (theirs ? core::quote(*theirs) : "refuses");
      }
    }
  }
}

TEST(CodeTablesAgainstIconv, EverySingleByteDecodesAsIconvDoes) {
  for (const SingleByteTable& t : kSingleByteTables) {
    SCOPED_TRACE(t.iconvName);
    Iconv conv("UTF-8", t.iconvName);
    ASSERT_TRUE(conv.ok());
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string ours = decodeText(byte, t.table);
      const auto theirs = b >= t.first && b <= t.last ? conv(byte) : std::nullopt;
      EXPECT_EQ(ours, theirs ? *theirs : "\ufffd") << std::hex << b;
    }
    EXPECT_EQ(decodeText("Total 12.50%\n", t.table), "Total 12.50%\n");
  }
}

TEST(CodeTablesAgainstIconv, EveryGb18030CodeDecodesAsIconvDoes) {
  Iconv conv("UTF-8", "GB18030");
  ASSERT_TRUE(conv.ok());
  int mismatches = 0;
  auto check = [&](const std::string& code) {
    const std::string ours = decodeText(code, CodeTable::GB18030);
    const auto theirs = conv(code);
    if (theirs ? ours != *theirs : ours != "\ufffd") {
      ++mismatches;
      ADD_FAILURE() << core::quote(code) << ": ours " << core::quote(ours) << ", iconv "
                    << (theirs ? core::quote(*theirs) : "refuses");
    }
  };
  // The mismatch limit is tested between lead bytes, so one bad lead can still report more than
  // ten.
  for (int lead = 0x81; lead <= 0xFE && mismatches < 10; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail)
      if (trail != 0x7F) check({char(lead), char(trail)});
  // The four-byte codes of the BMP (81 30 81 30 to 84 31 A4 39) and a few beyond.
  for (int b1 = 0x81; b1 <= 0x84 && mismatches < 10; ++b1)
    for (int b2 = 0x30; b2 <= 0x39; ++b2)
      for (int b3 = 0x81; b3 <= 0xFE; ++b3)
        for (int b4 = 0x30; b4 <= 0x39; ++b4)
          if (b1 < 0x84 || b2 < 0x31 || b3 < 0xA5) check({char(b1), char(b2), char(b3), char(b4)});
  // U+10000, the first code above the BMP, then U+1F600, then U+10FFFF, the last code point.
  for (std::string code : {"\x90\x30\x81\x30", "\x94\x39\xfc\x36", "\xe3\x32\x9a\x35"}) check(code);
}

}  // namespace
}  // namespace escpos
