/*
 * Converts, compares and escapes UTF-8 text without using the locale. decodeRune is the base:
 * trimming, case folding, control checks, quoting and the UTF-16 conversion all step through text
 * with it, passing an index that it moves forward. It turns malformed input into U+FFFD one byte
 * at a time, so these loops always advance and end. appendUtf8 is its counterpart for writing. The
 * ASCII helpers work on bytes and leave everything from 0x80 up as it is.
 */
#include "core/text.h"

namespace core {

bool isEastAsianWide(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // Must stay sorted and free of overlaps: the search gives up at the first range that starts
  // above c. U+FF61, for instance, lies past 0xFF60 and below 0xFFE0, so it is not wide.
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},   {0x1B000, 0x1B2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just outside this range and is not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller must ensure i < s.size(). For E2 82 AC the lead byte gives 2, the next byte makes it
// 0x82, and the last makes it 0x20AC, the euro sign.
char32_t decodeRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    // min is the smallest code point that needs this many bytes. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text gives up one byte only, so the bytes after it are
  // decoded on their own.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // ED A0 80 would be the surrogate U+D800. It is refused here, and its two continuation bytes
  // then fail as lead bytes, giving three replacement characters in all.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  // The byte count is an upper bound, as each code point takes at least one byte.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decodeRune(s, i));
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the replacement character is
  // written instead.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The result is a view into s and is valid only as long as the text behind s.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!isSpace(decodeRune(s, next))) break;
    start = next;
  }
  if (start == s.size()) return s.substr(0, 0);
  // From the end without decoding the whole text (a job's payload is kilobytes long): an
  // ASCII byte is always a character of its own, so trailing ASCII spaces simply drop off.
  // Text ending in any other byte is decoded from the start to find its last character.
  size_t end = s.size();
  auto ascii = [&](size_t at) { return static_cast<unsigned char>(s[at]) < 0x80; };
  while (end > start && ascii(end - 1) && isSpace(static_cast<char32_t>(s[end - 1]))) --end;
  if (!ascii(end - 1)) {
    // last is the end of the latest character that is not a space. In "ab" followed by a blank and
    // a no-break space it stops at 2, so both spaces are dropped.
    size_t last = start;
    for (size_t i = start; i < end;)
      if (!isSpace(decodeRune(s, i))) last = i;
    end = last;
  }
  return s.substr(start, end - start);
}

std::string trimCopy(std::string_view s) {
  return std::string(trim(s));
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool endsWith(std::string_view s, std::string_view x) {
  // The size test must come first, as the subtraction would wrap around for a shorter s.
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

namespace {
// Simple case folding (to the small letter) for Latin-1, Latin Extended-A, Greek and
// Cyrillic, plus the symbols that fold into ASCII (Kelvin sign, long s) — enough for JSON
// key matching.
char32_t foldRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == 0x212A) return 'k';
  if (c == 0x17F) return 's';
  if (c == 0xB5) return 0x3BC;  // micro sign folds with Greek mu
  // U+00D7, the multiplication sign, sits among the capitals but has no small form.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs: capital on even code points, except 0x139-0x148 and
  // 0x179-0x17E where the capital is odd; 0x130, 0x131, 0x138 and 0x149 have no pair.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c + 1 : c;
  if (c >= 0x100 && c <= 0x177 && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149)
    return c % 2 ? c : c + 1;
  if (c == 0x386) return 0x3AC;
  // Accented Greek capitals lie at irregular distances from their small letters: 0x388 + 37 is
  // 0x3AD, and 0x38E + 63 below is 0x3CD.
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}
}  // namespace

// Lengths can't be compared up front, because folded pairs may differ in size: the Kelvin sign
// takes three bytes and matches the one-byte "k".
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (foldRune(decodeRune(a, i)) != foldRune(decodeRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

namespace {
// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
// Other space separators, controls, format characters, surrogates, private use and
// non-characters are escaped. (Unassigned code points are not tabulated here.)
bool isPrintRune(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;
  if (c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || c == 0x202F || c == 0x205F || c == 0x3000)
    return false;
  if (c >= 0x600 && c <= 0x605) return false;
  if (c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891 || c == 0x8E2 ||
      c == 0x180E)
    return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  if (c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
      (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A))
    return false;
  if (c >= 0xE0000 && c <= 0xE00FF) return false;  // tags
  if (c >= 0xE01F0) return false;                  // past the variation selectors
  return true;
}
const char kHex[] = "0123456789abcdef";
}  // namespace

namespace {
bool isControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}
}  // namespace

// Works on characters, not bytes: C2 85 is the control U+0085, while a lone 85 is malformed,
// decodes to U+FFFD and doesn't count.
bool hasControlCharacter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (isControl(decodeRune(s, i))) return true;
  }
  return false;
}

std::string escapeControl(std::string_view s) {
  if (!hasControlCharacter(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = decodeRune(s, i);
    if (!isControl(c)) {
      // Copies the source bytes rather than re-encoding c, so malformed bytes pass through
      // unchanged.
      out.append(s.substr(start, i - start));
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    out += c < 0x80 ? "\\x" : "\\u00";
    out += kHex[(c >> 4) & 15];
    out += kHex[c & 15];
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = decodeRune(s, i);
    // A U+FFFD that used up one byte marks a bad byte, shown as \xNN. A real U+FFFD in the text
    // takes three bytes and is printed as it is.
    if (c == 0xFFFD && i - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
      auto b = static_cast<unsigned char>(s[start]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintRune(c)) {
      out.append(s.substr(start, i - start));
    } else if (c < 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    }
  }
  out += '"';
  return out;
}

Result<std::u16string> utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = decodeRune(s, i);
    if (c == 0) return fail("invalid argument");
    if (c >= 0x10000) {
      // U+1F5A8 leaves 0xF5A8 here. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x1A8,
      // give DDA8.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string cutText(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  static constexpr std::string_view kEllipsis = "\u2026";
  // The ellipsis takes three bytes, so a limit of 1024 leaves 1021 for the text. s is longer than
  // keep at this point, so reading s[keep] below stays in range.
  size_t keep = maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0;
  // Back off to the start of a UTF-8 sequence (continuation bytes are 10xxxxxx).
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  std::string out(s.substr(0, keep));
  out += kEllipsis;
  return out;
}

std::string itoa(long long v) {
  return std::to_string(v);
}

}  // namespace core
