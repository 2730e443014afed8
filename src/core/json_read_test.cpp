/*
 * Tests the JSON reader through one small record: read parses a text, hands the result to an
 * ObjectReader, binds three fields and returns the filled record or the first stage's error. Most
 * cases thus check parsing, key matching, type checks and defaults together, under exact or PHP
 * typing. A few call parse directly, where only the syntax result matters.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace core::json {
namespace {

struct Rec {
  // The defaults of name and port are not empty or 0, so a test can tell an untouched field from
  // one that was read as nothing.
  std::string name = "dflt";
  int64_t port = 9100;
  bool on = false;
};

Result<Rec> read(std::string_view text, Typing typing = Typing::Exact) {
  auto j = parse(text);
  if (!j) return fail(j.error());
  Rec r;
  ObjectReader rd(*j, "Rec", typing);
  rd.field("name", r.name);
  rd.field("port", r.port);
  rd.field("on", r.on);
  // The reader keeps a failure, so one check after the last field covers all three calls.
  if (!rd.ok()) return fail(*rd.error());
  return r;
}

TEST(JsonRead, LenientKeysAndDefaults) {
  auto r = read(R"({"NAME":"x","Port":7,"unknown":[1,2],"on":null})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "x");
  EXPECT_EQ(r->port, 7);
  EXPECT_FALSE(r->on);
  auto d = read("{}");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "dflt");
  EXPECT_EQ(d->port, 9100);
}

TEST(JsonRead, ExactKeyWinsOverFoldedOne) {
  auto r = read(R"({"Name":"folded","name":"exact"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "exact");
}

TEST(JsonRead, WrongTypesNameTheField) {
  // 9223372036854775808 is one more than the largest int64_t, so it is refused with its digits
  // quoted intact. The bare array fails before a field is reached, hence a message without a field
  // name.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"port":"9100"})", "json: cannot unmarshal string into field Rec.port of type int64"},
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into field Rec.port of type int64"},
      {R"({"port":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Rec.port of type int64"},
      {R"({"on":1})", "json: cannot unmarshal number 1 into field Rec.on of type bool"},
      {R"({"name":{}})", "json: cannot unmarshal object into field Rec.name of type string"},
      {R"([])", "json: cannot unmarshal array into value of type Rec"},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.want);
  }
}

// What PHP writes: numbers as text, false or [] for nothing. Exact reading (configuration
// files) still refuses them, as WrongTypesNameTheField shows for "9100".
TEST(JsonRead, PhpTypingReadsNumbersAsTextAndEmptyValues) {
  // Spaces around numeric text and a plus sign are accepted, and the int64_t minimum still fits.
  // False and empty arrays leave a field, or the whole record, at its defaults.
  struct Case {
    std::string in;
    int64_t port;
    std::string name;
  } ok[] = {
      {R"({"port":"10"})", 10, "dflt"},
      {R"({"port":" -7 "})", -7, "dflt"},
      {R"({"port":"+3"})", 3, "dflt"},
      {R"({"port":"-9223372036854775808"})", INT64_MIN, "dflt"},
      {R"({"port":false,"name":false})", 9100, "dflt"},
      {R"({"port":[],"name":[],"on":[]})", 9100, "dflt"},
      {R"([])", 9100, "dflt"},
      {R"(false)", 9100, "dflt"},
  };
  for (const auto& c : ok) {
    auto r = read(c.in, Typing::Php);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->port, c.port) << c.in;
    EXPECT_EQ(r->name, c.name) << c.in;
  }
  // The limits of PHP typing: true and a filled array do not count as nothing, and a number is not
  // turned into text for name.
  for (const char* in : {R"({"port":"1.5"})", R"({"port":""})", R"({"port":"12a"})",
                         R"({"port":"-"})", R"({"port":"9223372036854775808"})", R"({"port":true})",
                         R"({"port":[1]})", R"({"name":7})", R"({"on":"1"})", R"([1])"}) {
    auto r = read(in, Typing::Php);
    EXPECT_FALSE(r) << in;
  }
}

TEST(JsonRead, InvalidTextInStringsReadsAsReplacementCharacter) {
  // Raw invalid UTF-8 and lone surrogate escapes are read as U+FFFD; valid text and
  // surrogate pairs are kept as they are.
  const std::string fffd = "\xEF\xBF\xBD";
  // The plain literals put raw bytes into the JSON text, while the R"(...)" ones leave the
  // backslash escapes for the parser. Each bad byte gives its own U+FFFD: C3 A9 is kept, then FF
  // and the cut-off C3 give two.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{\"name\":\"Caf\xE9\"}", "Caf" + fffd},  // Latin-1 byte
      {"{\"name\":\"\xC3\xA9\xFF\xC3\"}", "\xC3\xA9" + fffd + fffd},
      {"{\"name\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},  // encoded surrogate
      {R"({"name":"a\ud800b"})", "a" + fffd + "b"},
      {R"({"name":"\udc00"})", fffd},
      {R"({"name":"\ud800\u0041"})", fffd + "A"},
      {R"({"name":"\ud800\ud83d\udda8"})", fffd + "\xF0\x9F\x96\xA8"},
      {R"({"name":"\\ud800"})", "\\ud800"},  // an escaped backslash, not an escape
      {R"({"name":"\"\u00e9\""})", "\"\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->name, c.want) << c.in;
  }
  // Outside strings a bad byte is still a syntax error.
  EXPECT_FALSE(parse("{\"port\":9\xFF}"));
}

TEST(JsonRead, ParseErrorsAreClean) {
  auto empty = parse("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "unexpected end of JSON input");
  auto bad = parse("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.find("[json.exception"), std::string::npos);
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace core::json
