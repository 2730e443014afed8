#include "poller/answer_noise.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace poller {

namespace {

// What PHP starts a message with, as plain text or (html_errors on) in bold.
constexpr std::array<std::string_view, 7> kPHPLevels = {"Deprecated",
                                                        "Notice",
                                                        "Warning",
                                                        "Strict Standards",
                                                        "Fatal error",
                                                        "Parse error",
                                                        "Recoverable fatal error"};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view skipSpace(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && isSpace(t[i])) ++i;
  return t.substr(i);
}

// The length of a PHP message at the start of t, or 0. PHP ends each message with "on line
// N" (in bold with html_errors, then "<br />") and a line break; without that ending the
// message runs to the end of its line.
size_t phpMessageLength(std::string_view t) {
  std::string_view rest = t;
  if (rest.starts_with("PHP ")) rest.remove_prefix(4);
  const bool bold = rest.starts_with("<b>");
  if (bold) rest.remove_prefix(3);
  bool named = false;
  for (std::string_view level : kPHPLevels) {
    if (!rest.starts_with(level)) continue;
    std::string_view after = rest.substr(level.size());
    if (bold && after.starts_with("</b>")) after.remove_prefix(4);
    named = after.starts_with(":");
    if (named) break;
  }
  if (!named) return 0;
  const size_t lineEnd = std::min(t.find('\n'), t.size());
  std::string_view line = t.substr(0, lineEnd);
  size_t at = line.rfind("on line ");
  if (at == std::string_view::npos) return lineEnd;
  size_t i = at + 8;
  if (line.substr(i).starts_with("<b>")) i += 3;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return lineEnd;
  if (line.substr(i).starts_with("</b>")) i += 4;
  if (line.substr(i).starts_with("<br />")) i += 6;
  return i;
}

// t without the white space, HTML comments, PHP messages and the line breaks (<br />) PHP
// puts around them that it starts with.
std::string_view skipNoise(std::string_view t) {
  for (;;) {
    t = skipSpace(t);
    if (t.starts_with("<!--")) {
      size_t end = t.find("-->", 4);
      if (end == std::string_view::npos) return t;
      t.remove_prefix(end + 3);
    } else if (t.starts_with("<br />") || t.starts_with("<br>")) {
      t.remove_prefix(t[3] == '>' ? 4 : 6);
    } else if (size_t n = phpMessageLength(t); n > 0) {
      t.remove_prefix(n);
    } else {
      return t;
    }
  }
}

// The length of the JSON object at the start of t (t[0] is "{"): up to its matching "}",
// strings and their escapes skipped; 0 when it does not end.
size_t objectLength(std::string_view t) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return c == '}' ? i + 1 : 0;
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> jsonInsideNoise(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string_view t = skipNoise(body);
  if (!t.starts_with("{")) return std::nullopt;
  const size_t n = objectLength(t);
  if (n == 0) return std::nullopt;
  if (!skipNoise(t.substr(n)).empty()) return std::nullopt;
  // Only something around it makes it noise: plain JSON is read as it is.
  if (core::trim(body).size() == n) return std::nullopt;
  return t.substr(0, n);
}

}  // namespace poller
