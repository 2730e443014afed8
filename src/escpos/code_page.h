// The character tables a receipt printer reads text in, and text conversion to and from them.
// Used by the builder for preview lines; a reader of ESC/POS streams finds the table from an
// ESC t number and decodes the text with the same tables, so both directions agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace escpos {

// The standard tables of ESC t (Epson's numbers), GB18030 and plain UTF-8.
enum class CodeTable {
  Utf8,           // what a printer without a table command is sent
  PC437,          // ESC t 0: USA, Standard Europe; the table printers start in
  Katakana,       // ESC t 1: half-width katakana (JIS X 0201)
  PC850,          // ESC t 2: Multilingual
  PC860,          // ESC t 3: Portuguese
  PC863,          // ESC t 4: Canadian-French
  PC865,          // ESC t 5: Nordic
  PC857,          // ESC t 13: Turkish
  PC737,          // ESC t 14: Greek
  Iso8859Greek,   // ESC t 15: Greek
  WPC1252,        // ESC t 16: Windows Western European
  PC866,          // ESC t 17: Cyrillic #2
  PC852,          // ESC t 18: Latin 2
  PC858,          // ESC t 19: Western European with the euro sign
  PC775,          // ESC t 33: Baltic Rim
  PC855,          // ESC t 34: Cyrillic
  PC862,          // ESC t 36: Hebrew
  PC864,          // ESC t 37: Arabic
  Iso8859Latin2,  // ESC t 39: Latin 2
  Iso8859Latin9,  // ESC t 40: Latin 9
  WPC1250,        // ESC t 45: Windows Central European
  WPC1251,        // ESC t 46: Windows Cyrillic
  WPC1253,        // ESC t 47: Windows Greek
  WPC1254,        // ESC t 48: Windows Turkish
  WPC1257,        // ESC t 51: Windows Baltic
  GB18030,        // Chinese printers read it in Kanji mode (FS &), with no ESC t
};

// The table a job's code page name selects, matched after trimming, in any letter case and
// with "_" read as "-": the IBM tables as "cp437", "ibm437", "pc437" or "437" (likewise 850,
// 852, 855, 857, 858, 860, 862, 863, 864, 865, 866, 737, 775); the Windows ones as "cp1252",
// "windows-1252", "win1252", "wpc1252" or "1252" (likewise 1250, 1251, 1253, 1254, 1257), and
// "iso-8859-1" / "latin1" as 1252, whose printable upper half is Latin-1's; "iso-8859-2"
// ("iso8859-2", "latin2", "l2"), "iso-8859-7" ("iso8859-7", "greek"), "iso-8859-15"
// ("iso8859-15", "latin9", "latin-9", "l9"); "katakana" ("jis-x0201"); "gb18030", "gbk",
// "gb2312", "cp936" (GB18030 includes both smaller Chinese tables); "utf-8" ("utf8") is UTF-8.
// The empty name and any other name are PC437, the table a printer starts in.
CodeTable codeTableFor(std::string_view codePage);

// "UTF-8", "CP437", "Katakana", "CP850", ..., "CP1252", "ISO-8859-2", ..., "GB18030".
std::string_view tableName(CodeTable table);

// The ESC t number that selects the table, and back; GB18030 and UTF-8 have none.
std::optional<uint8_t> escTNumber(CodeTable table);
std::optional<CodeTable> tableForEscT(uint8_t n);

// Every table but UTF-8, in the order of the enumeration (for tests and tools).
std::span<const CodeTable> allCodeTables();

struct EncodedText {
  std::string bytes;
  size_t replaced = 0;  // characters the table lacks (and malformed UTF-8), each sent as "?"
};

// UTF-8 text in the table; ASCII is the same byte in every table. UTF-8 passes through
// unchanged, malformed bytes included.
EncodedText encodeText(std::string_view utf8, CodeTable table);

// Text in the table as UTF-8; a byte or sequence the table leaves undefined becomes U+FFFD.
// A GB18030 sequence cut off at the end of bytes is undefined too, so a reader decodes whole
// runs of text.
std::string decodeText(std::string_view bytes, CodeTable table);

}  // namespace escpos
