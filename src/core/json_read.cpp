/*
 * Repairs and parses JSON text, then copies values out of one object into C++ variables. parse
 * passes the text through replaceInvalidText before the library's parser sees it. An ObjectReader
 * finds a value by key and converts it to the type of the output variable; once it holds an error,
 * its field calls return without touching their outputs. Under Typing::Php the readers also turn
 * to helpers such as decimalText, numericText and phpFlag, which answer nullopt for what they
 * can't read so that the caller can try another form or report a type error. The reader keeps a
 * reference to the parsed value, which must outlive it.
 */
#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace core::json {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1 when there is none.
int escapedUnit(std::string_view s, size_t i) {
  // The length test comes first, so i may lie at or past the end, as it can when
  // replaceInvalidText looks for a second half right after an escape.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Hand-edited files (a printer name typed in a legacy code page) and other programs' JSON
// may hold invalid UTF-8 or a lone surrogate escape inside a string. Both are read as
// U+FFFD instead of failing the whole document; the parser itself refuses them.
std::string replaceInvalidText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Escapes have a meaning only inside strings. Outside them a bad byte is replaced as well, but
  // the parser refuses U+FFFD there, so the document still fails.
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII other than quotes and backslashes passes as it is: copy such runs whole
    // (a poll answer is mostly that).
    size_t run = i;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c >= 0x80 || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      // The code below reads s[i], so a run that reaches the end must stop here.
      if (i == s.size()) break;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t start = i;
      // decodeRune moves i past what it read. U+FFFD from a single byte stands for a byte that
      // could not be decoded; a U+FFFD already in the text takes three bytes and is copied like
      // other characters.
      char32_t c = decodeRune(s, i);
      if (c == 0xFFFD && i - start == 1)
        out += "\xEF\xBF\xBD";
      else
        out.append(s.substr(start, i - start));
      continue;
    }
    if (!inString) {
      if (b == '"') inString = true;
      out += s[i++];
      continue;
    }
    if (b == '"') {
      inString = false;
      out += s[i++];
      continue;
    }
    if (b != '\\') {
      out += s[i++];
      continue;
    }
    int unit = escapedUnit(s, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = escapedUnit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate that belongs to a pair was skipped with its high half above, so one met
      // here stands alone.
      out += "\\ufffd";
      i += 6;
    } else {
      // Any other escape: copy the backslash and the escaped character together.
      out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
      i += 2;
    }
  }
  return out;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  try {
    std::string clean = replaceInvalidText(text);
    return Json::parse(clean.begin(), clean.end());
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // The library's text looks like "[json.exception.parse_error.101] parse error at ...": what
    // follows the first "] " is kept. A message without that form passes unchanged.
    if (startsWith(msg, "[json.exception.")) {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    // Blank input gets a fixed message in place of the parser's own. The original text is tested,
    // not the repaired copy, which is out of scope here.
    if (trim(text).empty()) msg = "unexpected end of JSON input";
    return fail(msg);
  }
}

std::string typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + v.dump();
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "value";
  }
}

namespace {

constexpr size_t kQuotedValueBytes = 40;

// How a value came, in words a shop can read.
std::string plainValue(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: {
      const std::string& t = v.get_ref<const std::string&>();
      if (t.size() <= kQuotedValueBytes) return "the text " + quote(t);
      // Steps over whole characters, so the cut never splits one: a two-byte character that starts
      // at byte 39 is kept and the quoted part is then 41 bytes long.
      size_t i = 0;
      while (i < t.size() && i < kQuotedValueBytes) decodeRune(t, i);
      return "the text " + quote(std::string_view(t).substr(0, i)) + "…";
    }
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "the number " + v.dump();
    case Json::value_t::array:
      return v.empty() ? "an empty list" : "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "null";
  }
}

// What belonged where it came, in the same words.
std::string plainWant(std::string_view want) {
  if (want == "string") return "text";
  if (want == "int64" || want == "int") return "a whole number";
  if (want == "bool") return "true or false";
  if (want == "float64") return "a number";
  // Must come before the general "[]" test below, which would call it just "a list".
  if (want == "[]string") return "a list of texts";
  if (want == "array" || want.starts_with("[]")) return "a list";
  return "an object";  // a record
}

}  // namespace

Error typeMismatch(std::string_view record, std::string_view key, const Json& got,
                   std::string_view want, Typing typing) {
  if (typing == Typing::Php)
    return Error("the field " + std::string(key) + " as " + plainValue(got) + " (not " +
                 plainWant(want) + ")");
  return Error("json: cannot unmarshal " + typeName(got) + " into field " + std::string(record) +
               "." + std::string(key) + " of type " + std::string(want));
}

// An empty text, 0 and {} are not empty in this sense: they reach the field readers, where "" is a
// false flag but an error for a whole number.
bool phpEmpty(const Json& v) {
  return (v.is_boolean() && !v.get<bool>()) || (v.is_array() && v.empty());
}

namespace {

// "10", "-3", " 7 ": a whole decimal number written as text.
std::optional<int64_t> decimalText(const Json& v) {
  // Works in integers because a double would lose digits beyond 2^53. On nullopt the int64_t
  // reader goes on to numericText, so "1.5" and "2e1" get a second chance there.
  if (!v.is_string()) return std::nullopt;
  std::string_view t = trim(v.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  uint64_t mag = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    // Leaves room for one more digit: the largest mag let through is 1844674407370955160, and ten
    // times that plus 9 still fits in 64 bits.
    if (mag > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::nullopt;
    mag = mag * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (t[0] == '-') {
    if (mag > limit + 1) return std::nullopt;
    // The magnitude of the smallest int64_t is 2^63, which has no positive int64_t to negate, so
    // that one value is returned directly.
    return mag == limit + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  }
  if (mag > limit) return std::nullopt;
  return static_cast<int64_t>(mag);
}

// "2.5", " -1e3 ": any decimal number written as text, as PHP's numeric strings.
std::optional<double> numericText(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view t = trim(v.get_ref<const std::string&>());
  // std::from_chars takes a minus sign but no plus sign.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // Parsing must use up the whole text, so "12a" fails. The finite test is needed because
  // from_chars accepts "nan" and "inf".
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A number rounded half away from zero (PHP's round), when it fits.
std::optional<int64_t> roundedWhole(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double r = std::round(d);
  // 2^63 is exact as a double; anything from there on does not fit.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
  // Converting a double that does not fit is undefined behaviour, so the range test has to come
  // first. The lower bound is itself a valid int64_t, hence < there and >= at the top.
  return static_cast<int64_t>(r);
}

// A number as PHP writes it as text: whole values without a fraction.
std::string numberText(const Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Below 1e15 a whole double converts exactly, so 8003.0 becomes "8003" where dump() would give
    // "8003.0". Larger values and fractions keep the library's form.
    if (std::trunc(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  }
  return v.dump();
}

// A flag as PHP programs send one: true/false, 0/1, "0"/"1", "true"/"false", "".
std::optional<bool> phpFlag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    const double d = v.get<double>();
    if (d == 0 || d == 1) return d == 1;
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  // Letter case counts here: "true" is a flag, "TRUE" is refused. A text of blanks trims to
  // nothing and reads as false.
  std::string_view t = trim(v.get_ref<const std::string&>());
  if (t == "1" || t == "true") return true;
  if (t == "0" || t == "false" || t.empty()) return false;
  return std::nullopt;
}

// A key that is a whole number of 0 or more ("0", "12"), as PHP writes list positions.
std::optional<uint64_t> listPosition(std::string_view key) {
  // 18 digits stay below 10^18, so n can't overflow and the loop needs no check for it.
  if (key.empty() || key.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// A null value is accepted as a record without fields: find returns nullptr for anything but an
// object, so the outputs keep their defaults. A value of another type is refused here, before any
// field is read, and the message therefore names no key.
ObjectReader::ObjectReader(const Json& value, std::string record, Typing typing)
    : value_(value), record_(std::move(record)), typing_(typing) {
  if (typing_ == Typing::Php && phpEmpty(value_)) return;  // an empty record
  if (value_.is_object() || value_.is_null()) return;
  if (typing_ == Typing::Php)
    error_ = Error("an entry as " + plainValue(value_) + " (not an object)");
  else
    error_ = Error("json: cannot unmarshal " + typeName(value_) + " into value of type " + record_);
}

// The pointers refer to elements inside v and stay valid only as long as it is neither changed nor
// destroyed.
std::optional<std::vector<const Json*>> ObjectReader::listElements(const Json& v) const {
  std::vector<const Json*> out;
  if (v.is_array()) {
    for (const Json& item : v) out.push_back(&item);
    return out;
  }
  // {} passes with Typing::Php and gives an empty list, which replaces the caller's content,
  // whereas find treats [] as missing and the content stays.
  if (typing_ != Typing::Php || !v.is_object()) return std::nullopt;
  std::vector<std::pair<uint64_t, const Json*>> keyed;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto pos = listPosition(it.key());
    // One key that is not a position makes the whole object a record rather than a list.
    if (!pos) return std::nullopt;
    keyed.emplace_back(*pos, &*it);
  }
  // The library keeps object keys in text order, where "10" comes before "2"; sorting by number
  // restores the list's order.
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pos, item] : keyed) out.push_back(item);
  return out;
}

const Json* ObjectReader::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  const Json* found = nullptr;
  auto exact = value_.find(std::string(key));
  if (exact != value_.end()) {
    found = &*exact;
  } else {
    auto ascii = [](std::string_view t) {
      return std::all_of(t.begin(), t.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    const bool asciiKey = ascii(key);
    // The loop runs in key order and stops at the first match, so among several spellings the one
    // that sorts first wins.
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      // Two ASCII texts fold alike exactly when they match letter case aside, which the
      // quick comparison decides (lengths first); only other texts need the full folding.
      const std::string& k = it.key();
      if (asciiKey && ascii(k) ? equalFoldAscii(k, key) : equalFold(k, key)) {
        found = &*it;
        break;
      }
    }
  }
  // An exact key that holds null still hides other spellings: {"name":null,"NAME":"x"} reads as
  // missing.
  if (!found || found->is_null()) return nullptr;
  if (typing_ == Typing::Php && phpEmpty(*found)) return nullptr;
  return found;
}

bool ObjectReader::typeError(std::string_view key, const Json& v, std::string_view want) {
  setError(typeMismatch(record_, key, v, want, typing_));
  return false;
}

void ObjectReader::setError(Error e) {
  if (!error_) error_ = std::move(e);
}

void ObjectReader::field(std::string_view key, std::string& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (typing_ == Typing::Php && v->is_number()) {
    out = numberText(*v);
    return;
  }
  // true is refused as text under both typings; with Typing::Php a false never gets here because
  // find dropped it.
  if (!v->is_string()) return (void)typeError(key, *v, "string");
  out = v->get<std::string>();
}

void ObjectReader::field(std::string_view key, int64_t& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (v->is_number_unsigned()) {  // checked first: nlohmann counts it as an integer too
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return (void)typeError(key, *v, "int64");
    out = static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else if (typing_ != Typing::Php) {
    // Exact typing refuses any number stored with a fraction, even 8003.0.
    typeError(key, *v, "int64");
  } else if (auto n = decimalText(*v)) {
    out = *n;
  } else if (auto d =
                 v->is_number_float() ? std::optional<double>(v->get<double>()) : numericText(*v);
             d && roundedWhole(*d)) {
    // Takes fractions and the texts decimalText refused: 2.5 gives 3, "2e1" gives 20. Texts of
    // plain digits were handled above without passing through a double.
    out = *roundedWhole(*d);
  } else {
    typeError(key, *v, "int64");
  }
}

void ObjectReader::field(std::string_view key, int& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  // Reads through the int64_t overload to share its conversions, then narrows. The lookup above is
  // needed so that a missing key returns early instead of storing this 0 in out.
  int64_t wide = 0;
  field(key, wide);
  if (error_) return;
  // 3000000000 passes the wider read but fails here, with the type named as int; out is not
  // changed.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
    return (void)typeError(key, *v, "int");
  out = static_cast<int>(wide);
}

void ObjectReader::field(std::string_view key, bool& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (typing_ == Typing::Php) {
    if (auto flag = phpFlag(*v))
      out = *flag;
    else
      typeError(key, *v, "bool");
    return;
  }
  if (!v->is_boolean()) return (void)typeError(key, *v, "bool");
  out = v->get<bool>();
}

// Two messages are possible: a value that is no list is reported against "[]string", a bad element
// against "string". Either way out keeps its old content, since list assigns it only after the
// last element was read.
void ObjectReader::field(std::string_view key, std::vector<std::string>& out) {
  list(
      key, out,
      [&](const Json& item) -> Result<std::string> {
        if (item.is_null()) return std::string();
        if (typing_ == Typing::Php && item.is_number()) return numberText(item);
        if (!item.is_string()) return fail(typeMismatch(record_, key, item, "string", typing_));
        return item.get<std::string>();
      },
      "[]string");
}

void ObjectReader::field(std::string_view key, double& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  // Whole numbers are accepted under both typings; a number written as text only with Typing::Php.
  if (v->is_number()) {
    out = v->get<double>();
  } else if (auto d = typing_ == Typing::Php ? numericText(*v) : std::nullopt) {
    out = *d;
  } else {
    typeError(key, *v, "float64");
  }
}

}  // namespace core::json
