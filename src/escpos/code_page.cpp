// The tables are the agent's own, so the Windows and Linux programs send the same bytes: PC858
// and WPC1252 as small arrays, GB18030 from gb18030_table.inc (scripts/gen-gb18030-table, the
// 2005 edition as glibc's iconv maps it; Wine has no GB18030 code page and Windows' 54936
// follows the 2000 edition). code_page_iconv_posix_test compares every code with iconv.
#include "escpos/code_page.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace escpos {
namespace {

// Upper halves (0x80..0xFF) of the single-byte tables; 0 marks a byte the table leaves undefined.
constexpr std::array<char16_t, 128> kPC858 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x20AC, 0x00CD, 0x00CE,  // D0: D5 is the euro
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr std::array<char16_t, 128> kWPC1252 = [] {
  std::array<char16_t, 128> t{
      0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 88
      0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 98
  };
  for (int b = 0xA0; b <= 0xFF; ++b) t[b - 0x80] = static_cast<char16_t>(b);  // as Latin-1
  return t;
}();

struct FourByteRun {
  uint32_t index;
  uint32_t codePoint;
  uint32_t length;
};

#include "escpos/gb18030_table.inc"

constexpr uint32_t kFirstAstralIndex = 189000;  // 90 30 81 30 is U+10000
constexpr uint32_t kFourByteFlag = 0x80000000;

// Reverse lookups, made once: for each BMP code point its two-byte code (lead << 8 | trail)
// or its four-byte index with kFourByteFlag, 0 when it has none; and the few characters above
// the BMP that have a two-byte code.
struct Gb18030Reverse {
  std::vector<uint32_t> bmp = std::vector<uint32_t>(0x10000, 0);
  std::unordered_map<char32_t, uint16_t> astral;
  Gb18030Reverse() {
    for (const FourByteRun& r : kFourByteRuns)
      for (uint32_t k = 0; k < r.length; ++k) bmp[r.codePoint + k] = kFourByteFlag | (r.index + k);
    // Two-byte codes win over four-byte ones for the same character.
    for (int lead = 0; lead < 126; ++lead) {
      for (int t = 0; t < 190; ++t) {
        const uint32_t cp = kTwoByte[lead][t];
        const uint16_t code =
            static_cast<uint16_t>(((0x81 + lead) << 8) | (t < 63 ? 0x40 + t : 0x41 + t));
        if (cp < 0x10000)
          bmp[cp] = code;
        else
          astral.emplace(cp, code);
      }
    }
  }
};

const Gb18030Reverse& gbReverse() {
  static const Gb18030Reverse r;
  return r;
}

void appendFourByte(std::string& out, uint32_t index) {
  char b[4];
  b[3] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  b[2] = static_cast<char>(0x81 + index % 126);
  index /= 126;
  b[1] = static_cast<char>(0x30 + index % 10);
  b[0] = static_cast<char>(0x81 + index / 10);
  out.append(b, 4);
}

// Appends c in GB18030; false when it has no code.
bool encodeGb18030(std::string& out, char32_t c) {
  const Gb18030Reverse& r = gbReverse();
  uint32_t code = 0;
  if (c < 0x10000) {
    code = r.bmp[c];
  } else if (auto it = r.astral.find(c); it != r.astral.end()) {
    code = it->second;
  } else if (c <= 0x10FFFF) {
    code = kFourByteFlag | (kFirstAstralIndex + (c - 0x10000));
  }
  if (code == 0) return false;
  if (code & kFourByteFlag) {
    appendFourByte(out, code & ~kFourByteFlag);
  } else {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  }
  return true;
}

// The character of the GB18030 sequence at bytes[i], advancing i past it; U+FFFD (advancing
// one byte) when the sequence is malformed or undefined.
char32_t decodeGb18030(std::string_view s, size_t& i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = at(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 == 0x80 || b0 == 0xFF || i + 1 >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  const uint8_t b1 = at(i + 1);
  if (b1 >= 0x30 && b1 <= 0x39) {
    if (i + 3 >= s.size() || at(i + 2) < 0x81 || at(i + 2) > 0xFE || at(i + 3) < 0x30 ||
        at(i + 3) > 0x39) {
      ++i;
      return 0xFFFD;
    }
    const uint32_t index =
        (((b0 - 0x81u) * 10 + (b1 - 0x30u)) * 126 + (at(i + 2) - 0x81u)) * 10 + (at(i + 3) - 0x30u);
    i += 4;
    if (index >= kFirstAstralIndex) {
      const uint32_t cp = 0x10000 + (index - kFirstAstralIndex);
      return cp <= 0x10FFFF ? cp : 0xFFFD;
    }
    auto run = std::upper_bound(std::begin(kFourByteRuns), std::end(kFourByteRuns), index,
                                [](uint32_t v, const FourByteRun& r) { return v < r.index; });
    if (run == std::begin(kFourByteRuns)) return 0xFFFD;
    --run;
    return index < run->index + run->length ? run->codePoint + (index - run->index) : 0xFFFD;
  }
  if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
    i += 2;
    return kTwoByte[b0 - 0x81][b1 < 0x7F ? b1 - 0x40 : b1 - 0x41];
  }
  ++i;
  return 0xFFFD;
}

const std::array<char16_t, 128>* singleByteTable(CodeTable table) {
  switch (table) {
    case CodeTable::PC858:
      return &kPC858;
    case CodeTable::WPC1252:
      return &kWPC1252;
    default:
      return nullptr;
  }
}

}  // namespace

CodeTable codeTableFor(std::string_view codePage) {
  const std::string name = core::asciiLower(core::trim(codePage));
  if (name == "cp858") return CodeTable::PC858;
  if (name == "cp1252") return CodeTable::WPC1252;
  if (name == "gb18030" || name == "gbk" || name == "gb2312" || name == "cp936")
    return CodeTable::GB18030;
  return CodeTable::Utf8;
}

std::string_view tableName(CodeTable table) {
  switch (table) {
    case CodeTable::PC858:
      return "CP858";
    case CodeTable::WPC1252:
      return "CP1252";
    case CodeTable::GB18030:
      return "GB18030";
    case CodeTable::Utf8:
      break;
  }
  return "UTF-8";
}

std::optional<uint8_t> escTNumber(CodeTable table) {
  switch (table) {
    case CodeTable::PC858:
      return 19;
    case CodeTable::WPC1252:
      return 16;
    default:
      return std::nullopt;
  }
}

std::optional<CodeTable> tableForEscT(uint8_t n) {
  if (n == 19) return CodeTable::PC858;
  if (n == 16) return CodeTable::WPC1252;
  return std::nullopt;
}

EncodedText encodeText(std::string_view utf8, CodeTable table) {
  EncodedText out;
  if (table == CodeTable::Utf8) {
    out.bytes = std::string(utf8);
    return out;
  }
  const auto* single = singleByteTable(table);
  out.bytes.reserve(utf8.size());
  auto append = [&](char32_t c) {
    if (c < 0x80) {
      out.bytes += static_cast<char>(c);
      return true;
    }
    if (!single) return encodeGb18030(out.bytes, c);
    auto it = std::find(single->begin(), single->end(), c);
    if (it == single->end()) return false;
    out.bytes += static_cast<char>(0x80 + (it - single->begin()));
    return true;
  };
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = core::decodeRune(utf8, i);
    // decodeRune turns a malformed byte into U+FFFD too; only a real one spans three bytes.
    const bool malformed = c == 0xFFFD && i - start != 3;
    if (malformed || !append(c)) {
      out.bytes += '?';
      ++out.replaced;
    }
  }
  return out;
}

std::string decodeText(std::string_view bytes, CodeTable table) {
  if (table == CodeTable::Utf8) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  const auto* single = singleByteTable(table);
  for (size_t i = 0; i < bytes.size();) {
    if (single) {
      const auto b = static_cast<uint8_t>(bytes[i++]);
      const char16_t c = b < 0x80 ? b : (*single)[b - 0x80];
      core::appendUtf8(out, c == 0 && b != 0 ? 0xFFFD : c);
    } else {
      core::appendUtf8(out, decodeGb18030(bytes, i));
    }
  }
  return out;
}

}  // namespace escpos
