/*
 * Checks the JSON reader by parsing short documents and comparing the resulting values or the
 * exact error messages. Most tests go through read, which fills a Rec under a chosen typing and
 * hands back either the record or the first error. The tables pair an input with its expected
 * outcome and print the input when a check fails. The list tests use ObjectReader directly,
 * because Rec has no list member.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace core::json {
namespace {

// The name and port defaults differ from an empty text and 0, so a test can tell a field that was
// left alone from one that was overwritten with nothing.
struct Rec {
  std::string name = "dflt";
  int64_t port = 9100;
  bool on = false;
};

// Parse errors and field errors come back the same way, so a caller that needs to know the stage
// has to look at the message.
Result<Rec> read(std::string_view text, Typing typing = Typing::Exact) {
  auto j = parse(text);
  if (!j) return fail(j.error());
  Rec r;
  ObjectReader rd(*j, "Rec", typing);
  rd.field("name", r.name);
  rd.field("port", r.port);
  rd.field("on", r.on);
  if (!rd.ok()) return fail(*rd.error());
  return r;
}

TEST(JsonRead, LenientKeysAndDefaults) {
  // "NAME" and "Port" match only through case folding, and the null must leave on at its default.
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
  // "Name" sorts before "name" in the parsed object, so a lookup that only folded case would find
  // "folded" first.
  auto r = read(R"({"Name":"folded","name":"exact"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "exact");
}

TEST(JsonRead, WrongTypesNameTheField) {
  // 9223372036854775808 is 2^63, one more than int64_t holds; it is parsed as an unsigned number
  // and fails the range check. The [] row fails in the reader's constructor, which is why its
  // message has no field name.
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

// What PHP writes, read as PHP means it: numbers as text and text as numbers, fractions
// rounded, 0/1 as flags, false or [] for nothing. Exact reading (configuration files) still
// refuses them, as WrongTypesNameTheField shows for "9100".
TEST(JsonRead, PhpTypingReadsValuesAsPhpMeansThem) {
  // A row states the whole record it expects, so the fields its input does not mention must show
  // their defaults. "1.5" and "2e1" are not plain digits and take the path through a double, while
  // "-9223372036854775808" has to stay in integers and reach the lowest value exactly.
  struct Case {
    std::string in;
    int64_t port;
    std::string name;
    bool on = false;
  } ok[] = {
      {R"({"port":"10"})", 10, "dflt"},
      {R"({"port":" -7 "})", -7, "dflt"},
      {R"({"port":"+3"})", 3, "dflt"},
      {R"({"port":"-9223372036854775808"})", INT64_MIN, "dflt"},
      {R"({"port":2.5})", 3, "dflt"},
      {R"({"port":-2.5})", -3, "dflt"},
      {R"({"port":2.4999})", 2, "dflt"},
      {R"({"port":"1.5"})", 2, "dflt"},
      {R"({"port":"2e1"})", 20, "dflt"},
      {R"({"name":8003})", 9100, "8003"},
      {R"({"name":-2.5})", 9100, "-2.5"},
      {R"({"name":8003.0})", 9100, "8003"},
      {R"({"on":1})", 9100, "dflt", true},
      {R"({"on":"1"})", 9100, "dflt", true},
      {R"({"on":"true"})", 9100, "dflt", true},
      {R"({"on":0})", 9100, "dflt", false},
      {R"({"on":"0"})", 9100, "dflt", false},
      {R"({"on":""})", 9100, "dflt", false},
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
    EXPECT_EQ(r->on, c.on) << c.in;
  }
  // What still cannot be meant: said in words that follow "the store sent".
  struct Bad {
    std::string in, want;
  } bad[] = {
      {R"({"port":""})", "the field port as the text \"\" (not a whole number)"},
      {R"({"port":"12a"})", "the field port as the text \"12a\" (not a whole number)"},
      {R"({"port":"-"})", "the field port as the text \"-\" (not a whole number)"},
      {R"({"port":"nan"})", "the field port as the text \"nan\" (not a whole number)"},
      {R"({"port":"9223372036854775808"})",
       "the field port as the text \"9223372036854775808\" (not a whole number)"},
      {R"({"port":9.3e18})", "the field port as the number 9.3e+18 (not a whole number)"},
      {R"({"port":true})", "the field port as true (not a whole number)"},
      {R"({"port":[1]})", "the field port as a list (not a whole number)"},
      {R"({"on":2})", "the field on as the number 2 (not true or false)"},
      {R"({"on":"yes"})", "the field on as the text \"yes\" (not true or false)"},
      {R"({"name":true})", "the field name as true (not text)"},
      {R"({"name":{"a":1}})", "the field name as an object (not text)"},
      {R"([1])", "an entry as a list (not an object)"},
      {R"("x")", "an entry as the text \"x\" (not an object)"},
  };
  for (const auto& c : bad) {
    auto r = read(c.in, Typing::Php);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.want) << c.in;
  }
  // A long text is quoted only in part.
  auto longText = read(R"({"port":")" + std::string(50, 'y') + R"("})", Typing::Php);
  // Of the 50 letters the first 40 are quoted; the mark for the cut stands outside the closing
  // quote.
  ASSERT_FALSE(longText);
  EXPECT_EQ(longText.error().message,
            "the field port as the text \"" + std::string(40, 'y') + "\"… (not a whole number)");
}

// PHP writes an array with gaps (after unset() or array_filter()) as an object with numeric
// keys: read as the list in key order, text items from numbers too.
TEST(JsonRead, PhpTypingReadsNumberedObjectsAsLists) {
  // In the first row text order would give "a", "d", "c", since "10" sorts before "2"; the
  // expected order shows that positions are compared as numbers. "-1" is no position because of
  // its sign. The last two rows repeat accepted shapes with Typing::Exact, which must refuse them.
  struct Case {
    std::string in;
    Typing typing;
    std::optional<std::vector<std::string>> want;  // nullopt: an error
  } cases[] = {
      {R"({"lines":{"2":"c","0":"a","10":"d"}})", Typing::Php, {{"a", "c", "d"}}},
      {R"({"lines":["a",7,2.5,null]})", Typing::Php, {{"a", "7", "2.5", ""}}},
      {R"({"lines":{"1":8003}})", Typing::Php, {{"8003"}}},
      {R"({"lines":{}})", Typing::Php, {{}}},
      {R"({"lines":{"a":"x"}})", Typing::Php, std::nullopt},
      {R"({"lines":{"-1":"x"}})", Typing::Php, std::nullopt},
      {R"({"lines":["a",true]})", Typing::Php, std::nullopt},
      {R"({"lines":{"0":"a"}})", Typing::Exact, std::nullopt},
      {R"({"lines":["a",7]})", Typing::Exact, std::nullopt},
  };
  for (const auto& c : cases) {
    auto j = parse(c.in);
    ASSERT_TRUE(j) << c.in;
    // Starts with an element so that the {} row proves something: an empty list has to replace the
    // old content, not leave it.
    std::vector<std::string> lines = {"kept"};
    ObjectReader rd(*j, "Rec", c.typing);
    rd.field("lines", lines);
    if (!c.want) {
      EXPECT_FALSE(rd.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(rd.ok()) << c.in << ": " << rd.error()->message;
    EXPECT_EQ(lines, *c.want) << c.in;
  }
  auto j = parse(R"({"lines":{"a":"x"}})");
  ObjectReader rd(*j, "Rec", Typing::Php);
  std::vector<std::string> lines;
  rd.field("lines", lines);
  ASSERT_FALSE(rd.ok());
  // The wording comes from the "[]string" type name that the text list overload passes on; a bad
  // element would read "not text" instead.
  EXPECT_EQ(rd.error()->message, "the field lines as an object (not a list of texts)");
}

TEST(JsonRead, InvalidTextInStringsReadsAsReplacementCharacter) {
  // Raw invalid UTF-8 and lone surrogate escapes are read as U+FFFD; valid text and
  // surrogate pairs are kept as they are.
  const std::string fffd = "\xEF\xBF\xBD";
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
  // Input that breaks off after some content keeps the parser's own message; only blank input gets
  // the fixed one.
  auto bad = parse("{\"a\":");
  ASSERT_FALSE(bad);
  // Checks only that the tag is gone and the readable part remains, so the test does not depend on
  // the library's full wording.
  EXPECT_EQ(bad.error().message.find("[json.exception"), std::string::npos);
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace core::json
