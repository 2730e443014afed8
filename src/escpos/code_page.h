// The character tables a receipt printer reads text in, and text conversion to and from them.
// Used by the builder for preview lines; a reader of ESC/POS streams finds the table from an
// ESC t number and decodes the text with the same tables, so both directions agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace escpos {

enum class CodeTable {
  Utf8,     // what a printer without a table command is sent
  PC858,    // ESC t 19: Western European with the euro sign
  WPC1252,  // ESC t 16: Windows Western European
  GB18030,  // Chinese printers read it by default, with no ESC t
};

// The table a job's code page name selects, matched after trimming and in any letter case:
// "cp858", "cp1252"; "gb18030", "gbk", "gb2312", "cp936" (GB18030 includes both smaller
// Chinese tables); anything else is UTF-8.
CodeTable codeTableFor(std::string_view codePage);

// "UTF-8", "CP858", "CP1252", "GB18030".
std::string_view tableName(CodeTable table);

// The ESC t number that selects the table, and back; GB18030 and UTF-8 have none.
std::optional<uint8_t> escTNumber(CodeTable table);
std::optional<CodeTable> tableForEscT(uint8_t n);

struct EncodedText {
  std::string bytes;
  size_t replaced = 0;  // characters the table lacks (and malformed UTF-8), each sent as "?"
};

// UTF-8 text in the table. UTF-8 passes through unchanged, malformed bytes included.
EncodedText encodeText(std::string_view utf8, CodeTable table);

// Text in the table as UTF-8; a byte or sequence the table leaves undefined becomes U+FFFD.
// A GB18030 sequence cut off at the end of bytes is undefined too, so a reader decodes whole
// runs of text.
std::string decodeText(std::string_view bytes, CodeTable table);

}  // namespace escpos
