// Text helpers: Unicode-aware trimming, Go-style %q quoting, UTF-8/UTF-16 conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// Unicode white space (the same set Go's unicode.IsSpace accepts).
bool isSpace(char32_t c);
// The wide and fullwidth characters of the East Asian scripts, and pictographs: what a
// receipt printer prints two columns wide and a Latin fixed-pitch face has no glyph for.
bool isEastAsianWide(char32_t c);
// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
std::string trimCopy(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
// Case-insensitive comparison over Unicode simple case folding of the common scripts.
bool equalFold(std::string_view a, std::string_view b);

// Decodes one code point at s[i] and advances i; an invalid byte yields U+FFFD and advances 1.
char32_t decodeRune(std::string_view s, size_t& i);
std::vector<char32_t> codePoints(std::string_view s);
void appendUtf8(std::string& out, char32_t c);

// Go's %q: double quotes, backslash escapes, \xNN for bad bytes, \uXXXX for unprintable runes.
std::string quote(std::string_view s);

// True when s holds a control character: C0 (NUL, CR, LF, TAB...), DEL or C1 (U+0080-U+009F).
bool hasControlCharacter(std::string_view s);
// s with every control character written as an escape (\n, \r, \t, \xNN, \u0085) and
// everything else unchanged, so text from outside stays on one line of a log or a list.
std::string escapeControl(std::string_view s);

// UTF-8 -> UTF-16 for Win32 calls. An embedded NUL is refused ("invalid argument"), as a
// NUL-terminated wide string would silently cut the text there.
Result<std::u16string> utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// s cut to at most maxBytes bytes, ending in "…" when it was longer; never splits a UTF-8
// sequence. Keeps one runaway error text (a multi-megabyte error page) from flooding the
// status, the activity list and the log.
std::string cutText(std::string_view s, size_t maxBytes);

// Decimal text of an integer (no locale).
std::string itoa(long long v);

}  // namespace core
