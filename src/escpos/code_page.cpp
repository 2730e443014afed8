// The tables are the agent's own, so the Windows and Linux programs send the same bytes: the
// single-byte tables' upper halves from code_tables.inc (scripts/gen-code-tables), GB18030
// from gb18030_table.inc (scripts/gen-gb18030-table, the 2005 edition as glibc's iconv maps
// it; Wine has no GB18030 code page and Windows' 54936 follows the 2000 edition).
// code_page_iconv_posix_test compares every code with iconv.
#include "escpos/code_page.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace escpos {
namespace {

// Upper halves (0x80..0xFF) of the single-byte tables; 0 marks a byte the table leaves
// undefined.
#include "escpos/code_tables.inc"

using Upper = std::array<char16_t, 128>;

// One single-byte table: its names after normalising (see codeTableFor) and its ESC t.
struct SingleByte {
  CodeTable table;
  // The name tableName reports, whichever alias was asked for: "latin1" selects WPC1252 and is
  // reported as CP1252.
  std::string_view name;
  uint8_t escT;
  // Indexed by byte minus 0x80, so index 2 holds the character for byte 0x82.
  const Upper* upper;
  std::array<std::string_view, 8> names;  // empty entries unused
};

// Aliases must be in lower case with hyphens, as codeTableFor compares them with a name already in
// that form. Lookups take the first match, so a table, alias or ESC t number repeated in a later
// row would never be found there.
constexpr SingleByte kSingleByte[] = {
    {CodeTable::PC437, "CP437", 0, &kPC437, {"cp437", "ibm437", "pc437", "437"}},
    {CodeTable::Katakana, "Katakana", 1, &kKatakana, {"katakana", "jis-x0201"}},
    {CodeTable::PC850, "CP850", 2, &kPC850, {"cp850", "ibm850", "pc850", "850"}},
    {CodeTable::PC860, "CP860", 3, &kPC860, {"cp860", "ibm860", "pc860", "860"}},
    {CodeTable::PC863, "CP863", 4, &kPC863, {"cp863", "ibm863", "pc863", "863"}},
    {CodeTable::PC865, "CP865", 5, &kPC865, {"cp865", "ibm865", "pc865", "865"}},
    {CodeTable::PC857, "CP857", 13, &kPC857, {"cp857", "ibm857", "pc857", "857"}},
    {CodeTable::PC737, "CP737", 14, &kPC737, {"cp737", "ibm737", "pc737", "737"}},
    {CodeTable::Iso8859Greek,
     "ISO-8859-7",
     15,
     &kIso8859Greek,
     {"iso-8859-7", "iso8859-7", "greek"}},
    {CodeTable::WPC1252,
     "CP1252",
     16,
     &kWPC1252,
     {"cp1252", "windows-1252", "win1252", "wpc1252", "1252", "iso-8859-1", "iso8859-1", "latin1"}},
    {CodeTable::PC866, "CP866", 17, &kPC866, {"cp866", "ibm866", "pc866", "866"}},
    {CodeTable::PC852, "CP852", 18, &kPC852, {"cp852", "ibm852", "pc852", "852"}},
    {CodeTable::PC858, "CP858", 19, &kPC858, {"cp858", "ibm858", "pc858", "858"}},
    {CodeTable::PC775, "CP775", 33, &kPC775, {"cp775", "ibm775", "pc775", "775"}},
    {CodeTable::PC855, "CP855", 34, &kPC855, {"cp855", "ibm855", "pc855", "855"}},
    {CodeTable::PC862, "CP862", 36, &kPC862, {"cp862", "ibm862", "pc862", "862"}},
    {CodeTable::PC864, "CP864", 37, &kPC864, {"cp864", "ibm864", "pc864", "864"}},
    {CodeTable::Iso8859Latin2,
     "ISO-8859-2",
     39,
     &kIso8859Latin2,
     {"iso-8859-2", "iso8859-2", "latin2", "l2"}},
    {CodeTable::Iso8859Latin9,
     "ISO-8859-15",
     40,
     &kIso8859Latin9,
     {"iso-8859-15", "iso8859-15", "latin9", "latin-9", "l9"}},
    {CodeTable::WPC1250,
     "CP1250",
     45,
     &kWPC1250,
     {"cp1250", "windows-1250", "win1250", "wpc1250", "1250"}},
    {CodeTable::WPC1251,
     "CP1251",
     46,
     &kWPC1251,
     {"cp1251", "windows-1251", "win1251", "wpc1251", "1251"}},
    {CodeTable::WPC1253,
     "CP1253",
     47,
     &kWPC1253,
     {"cp1253", "windows-1253", "win1253", "wpc1253", "1253"}},
    {CodeTable::WPC1254,
     "CP1254",
     48,
     &kWPC1254,
     {"cp1254", "windows-1254", "win1254", "wpc1254", "1254"}},
    {CodeTable::WPC1257,
     "CP1257",
     51,
     &kWPC1257,
     {"cp1257", "windows-1257", "win1257", "wpc1257", "1257"}},
};

// Sized from kSingleByte, so a new row is listed without further change. The extra slot is for
// GB18030, which has no row; UTF-8 is not listed.
constexpr std::array<CodeTable, std::size(kSingleByte) + 1> kAllTables = [] {
  std::array<CodeTable, std::size(kSingleByte) + 1> all{};
  for (size_t i = 0; i < std::size(kSingleByte); ++i) all[i] = kSingleByte[i].table;
  all.back() = CodeTable::GB18030;
  return all;
}();

// A null result tells callers that the table is GB18030 or UTF-8, which they then handle
// separately.
const SingleByte* singleByte(CodeTable table) {
  for (const SingleByte& t : kSingleByte)
    if (t.table == table) return &t;
  return nullptr;
}

// A stretch where consecutive four-byte indexes map to consecutive code points. decodeGb18030
// searches the runs by binary search, so they must stay sorted by index.
struct FourByteRun {
  uint32_t index;
  uint32_t codePoint;
  uint32_t length;
};

#include "escpos/gb18030_table.inc"

// Lead byte 0x90 is 15 steps above 0x81, and each step spans 10 * 126 * 10 = 12600 indexes: 15 *
// 12600 = 189000.
constexpr uint32_t kFirstAstralIndex = 189000;  // 90 30 81 30 is U+10000
// Bit 31 is clear of every two-byte code (at most 0xFFFF) and every index used here (at most
// 1237575 for U+10FFFF). It also keeps index 0 distinct from the 0 that means no code.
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
      // The 190 trail bytes are 0x40..0x7E (63 of them) and 0x80..0xFE (127).
      for (int t = 0; t < 190; ++t) {
        const uint32_t cp = kTwoByte[lead][t];
        // Skips 0x7F, which is not a trail byte: t = 62 gives 0x7E and t = 63 gives 0x80.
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
  // Built on the first GB18030 character, so jobs in other tables never pay for it. Initialising a
  // local static is thread-safe in C++11 and later.
  static const Gb18030Reverse r;
  return r;
}

// Splits the index into digits of base 10, 126, 10 and 126 from the last byte to the first. For
// 251976 they are 6, 123, 9 and 19, which gives 94 39 FC 36, the code of U+1F600.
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
    // Characters above the BMP without a two-byte code follow in code point order, so no table is
    // needed: U+1F600 is 189000 + 0xF600 = 251976.
    code = kFourByteFlag | (kFirstAstralIndex + (c - 0x10000));
  }
  // Nothing has been appended yet, so the caller can put "?" in the character's place.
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
  // char may be signed, and a byte such as 0xB6 would then compare as negative in the range checks
  // below.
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
  // A digit here marks a four-byte sequence; two-byte trails start at 0x40, so the two forms
  // cannot be confused.
  if (b1 >= 0x30 && b1 <= 0x39) {
    // The length test comes first so that the later reads stay inside s. On failure only the lead
    // byte is consumed, and the bytes after it are decoded afresh.
    if (i + 3 >= s.size() || at(i + 2) < 0x81 || at(i + 2) > 0xFE || at(i + 3) < 0x30 ||
        at(i + 3) > 0x39) {
      ++i;
      return 0xFFFD;
    }
    // The inverse of appendFourByte: 94 39 FC 36 gives ((19 * 10 + 9) * 126 + 123) * 10 + 6 =
    // 251976.
    const uint32_t index =
        (((b0 - 0x81u) * 10 + (b1 - 0x30u)) * 126 + (at(i + 2) - 0x81u)) * 10 + (at(i + 3) - 0x30u);
    // Advances before the lookup, so a well-formed sequence with no character yields one U+FFFD
    // for all four bytes.
    i += 4;
    if (index >= kFirstAstralIndex) {
      const uint32_t cp = 0x10000 + (index - kFirstAstralIndex);
      return cp <= 0x10FFFF ? cp : 0xFFFD;
    }
    // Finds the first run that starts after index; the run before it is the only one that can
    // contain index.
    auto run = std::upper_bound(std::begin(kFourByteRuns), std::end(kFourByteRuns), index,
                                [](uint32_t v, const FourByteRun& r) { return v < r.index; });
    if (run == std::begin(kFourByteRuns)) return 0xFFFD;
    --run;
    // Runs may leave gaps between them, so an index past the end of its run has no character.
    return index < run->index + run->length ? run->codePoint + (index - run->index) : 0xFFFD;
  }
  if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
    i += 2;
    return kTwoByte[b0 - 0x81][b1 < 0x7F ? b1 - 0x40 : b1 - 0x41];
  }
  // The second byte is left for the next call, so a line feed after a stray lead byte survives.
  ++i;
  return 0xFFFD;
}

const Upper* singleByteTable(CodeTable table) {
  const SingleByte* t = singleByte(table);
  return t ? t->upper : nullptr;
}

}  // namespace

CodeTable codeTableFor(std::string_view codePage) {
  // Normalises before comparing: "  Windows_1252 " becomes "windows-1252".
  std::string name = core::asciiLower(core::trim(codePage));
  std::replace(name.begin(), name.end(), '_', '-');
  if (name == "utf-8" || name == "utf8") return CodeTable::Utf8;
  if (name == "gb18030" || name == "gbk" || name == "gb2312" || name == "cp936")
    return CodeTable::GB18030;
  // Unused alias slots are empty strings; skipping them lets an empty name reach the PC437 default
  // instead of matching a slot.
  for (const SingleByte& t : kSingleByte)
    for (std::string_view n : t.names)
      if (!n.empty() && n == name) return t.table;
  return CodeTable::PC437;
}

std::string_view tableName(CodeTable table) {
  if (const SingleByte* t = singleByte(table)) return t->name;
  return table == CodeTable::GB18030 ? "GB18030" : "UTF-8";
}

std::optional<uint8_t> escTNumber(CodeTable table) {
  // GB18030 and UTF-8 have no number, and DecodeOrBuild then sends no ESC t.
  if (const SingleByte* t = singleByte(table)) return t->escT;
  return std::nullopt;
}

std::optional<CodeTable> tableForEscT(uint8_t n) {
  for (const SingleByte& t : kSingleByte)
    if (t.escT == n) return t.table;
  return std::nullopt;
}

std::span<const CodeTable> allCodeTables() {
  // The span points at a constant with static storage, so it stays valid for the whole run.
  return kAllTables;
}

EncodedText encodeText(std::string_view utf8, CodeTable table) {
  EncodedText out;
  if (table == CodeTable::Utf8) {
    // Copied without being checked: malformed bytes pass through and replaced stays 0.
    out.bytes = std::string(utf8);
    return out;
  }
  const auto* single = singleByteTable(table);
  // Enough for a single-byte table, whose output is never longer than the input; GB18030 can need
  // four bytes for a two-byte UTF-8 character, and the string then grows.
  out.bytes.reserve(utf8.size());
  // Writes the character and returns true, or writes nothing and returns false, so the loop can
  // add exactly one "?".
  auto append = [&](char32_t c) {
    if (c < 0x80) {
      out.bytes += static_cast<char>(c);
      return true;
    }
    if (!single) return encodeGb18030(out.bytes, c);
    // Undefined slots hold 0 and c is at least 0x80 here, so they never match. In CP858 the
    // accented e is found at index 2 and sent as 0x82.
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
    // A malformed byte must not reach append, because GB18030 has a code for U+FFFD and would send
    // that without counting it.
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
      // A 0 from the upper half marks an undefined byte and becomes U+FFFD, while a real NUL byte
      // is kept as it is.
      core::appendUtf8(out, c == 0 && b != 0 ? 0xFFFD : c);
    } else {
      // decodeGb18030 moves i forward by at least one byte even on malformed input, so the loop
      // ends.
      core::appendUtf8(out, decodeGb18030(bytes, i));
    }
  }
  return out;
}

}  // namespace escpos
