/*
 * Checks how Normalize fills defaults, how documents are read from and written to JSON, and how
 * font requests hash and compare. Reading and normalising are separate steps: a parsed document
 * still holds zeros until Normalize is called. Whole values are compared through the defaulted
 * operator==, while error and output texts are matched exactly, so rewording a message or
 * reordering a field table fails here.
 */
#include "gdi/document.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace gdi {
namespace {

struct NormalizeCase {
  const char* name;
  Document in;
  std::string paper;
  int64_t width, height, margin, font, cpl;
};

// Arguments left at 0 mean not given, which makes Normalize pick a default; an empty paper name
// does the same.
Document doc(std::string paper, int64_t width = 0, int64_t height = 0, int64_t margin = 0,
             int64_t font = 0) {
  Document d;
  d.PaperSize = std::move(paper);
  d.PaperWidthMM = width;
  d.PaperHeightMM = height;
  d.MarginMM = margin;
  d.FontSizePx = font;
  return d;
}

// The width rows sit on both sides of 61, 95 and 180. Width 95 with no name becomes "4x6in", and
// that name then gives height 152 and margin 3, while the width itself gives 64 columns. Width 60
// gives "58mm" and 32 columns, 61 gives "80mm" and 48. A margin of -5 is first raised to 0 and
// then counts as not given, so it ends at 2.
TEST(Normalize, FillsDefaultsFieldByField) {
  const NormalizeCase cases[] = {
      {"all default", doc(""), "80mm", 80, 0, 2, 12, 48},
      {"names are case-sensitive", doc("A4"), "A4", 80, 0, 2, 12, 48},
      {"names are not trimmed", doc(" 58mm"), " 58mm", 80, 0, 2, 12, 48},
      {"a4 preset", doc("a4"), "a4", 210, 0, 2, 12, 64},
      {"58mm preset", doc("58mm"), "58mm", 58, 0, 2, 12, 32},
      {"label preset", doc("4x6in"), "4x6in", 102, 152, 3, 12, 64},
      {"width 60", doc("", 60), "58mm", 60, 0, 2, 12, 32},
      {"width 61", doc("", 61), "80mm", 61, 0, 2, 12, 48},
      {"width 94", doc("", 94), "80mm", 94, 0, 2, 12, 48},
      {"width 95", doc("", 95), "4x6in", 95, 152, 3, 12, 64},
      {"width 100", doc("", 100), "4x6in", 100, 152, 3, 12, 64},
      {"width 179", doc("", 179), "4x6in", 179, 152, 3, 12, 64},
      {"width 180", doc("", 180), "a4", 180, 0, 2, 12, 64},
      {"margin -5", doc("80mm", 0, 0, -5), "80mm", 80, 0, 2, 12, 48},
      {"margin 7", doc("80mm", 0, 0, 7), "80mm", 80, 0, 7, 12, 48},
      {"margin 25", doc("80mm", 0, 0, 25), "80mm", 80, 0, 20, 12, 48},
      {"negative label margin", doc("4x6in", 0, 0, -1), "4x6in", 102, 152, 3, 12, 64},
      {"font 7", doc("80mm", 0, 0, 0, 7), "80mm", 80, 0, 2, 12, 48},
      {"font 8", doc("80mm", 0, 0, 0, 8), "80mm", 80, 0, 2, 8, 48},
      {"font 24", doc("80mm", 0, 0, 0, 24), "80mm", 80, 0, 2, 24, 48},
      {"font 25", doc("80mm", 0, 0, 0, 25), "80mm", 80, 0, 2, 12, 48},
      {"negative height kept", doc("80mm", 0, -5), "80mm", 80, -5, 2, 12, 48},
      {"label height kept", doc("4x6in", 0, 100), "4x6in", 102, 100, 3, 12, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document n = c.in.Normalize();
    EXPECT_EQ(n.PaperSize, c.paper);
    EXPECT_EQ(n.PaperWidthMM, c.width);
    EXPECT_EQ(n.PaperHeightMM, c.height);
    EXPECT_EQ(n.MarginMM, c.margin);
    EXPECT_EQ(n.FontSizePx, c.font);
    EXPECT_EQ(n.CharsPerLine, c.cpl);
    EXPECT_EQ(n.Locale, "en");
    // The first pass leaves nothing for a second to fill: width 95 stays 95 although its new name
    // has a preset of 102.
    EXPECT_EQ(n.Normalize(), n) << "normalising twice changes the document";
  }
}

TEST(Normalize, KeepsGivenValuesAndCopies) {
  Document d = doc("58mm", 57, 200, 4, 16);
  d.Version = 7;
  d.CharsPerLine = 40;
  d.Locale = "zh-CN";
  // An upper-case op name and a copy index of 0 come through untouched, because Normalize does not
  // look inside copies.
  d.Copies = {{0, {{.Op = "TEXT", .Text = "x"}}}, {5, {}}};
  Document n = d.Normalize();
  EXPECT_EQ(n, d);
}

TEST(DocumentJSON, ReadsKeysInAnyCaseAndIgnoresUnknownOnes) {
  auto d = parseDocument(R"({
    "VERSION": 1, "Paper_Size": "4x6in", "paper_width_mm": 102, "margin_mm": null,
    "extra": {"nested": true},
    "copies": [{"COPY_INDEX": 2, "ops": [
      {"op": "text", "Text": "Hi", "BOLD": true, "lines": 3, "Max_Width_Pct": 50, "url": "u"},
      {"op": "qr", "value": "v", "caption": "c", "size": "sm", "align": "center"}]},
      null]})");
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->Version, 1);
  EXPECT_EQ(d->PaperSize, "4x6in");
  EXPECT_EQ(d->PaperWidthMM, 102);
  // null leaves the member at its default 0; the label's margin of 3 would come only from
  // Normalize.
  EXPECT_EQ(d->MarginMM, 0);
  ASSERT_EQ(d->Copies.size(), 2u);
  EXPECT_EQ(d->Copies[0].CopyIndex, 2);
  ASSERT_EQ(d->Copies[0].Ops.size(), 2u);
  IROp text{.Op = "text", .Text = "Hi", .Bold = true, .Lines = 3, .URL = "u", .MaxWidthPct = 50};
  EXPECT_EQ(d->Copies[0].Ops[0], text);
  IROp qr{.Op = "qr", .Align = "center", .Value = "v", .Caption = "c", .Size = "sm"};
  EXPECT_EQ(d->Copies[0].Ops[1], qr);
  // A null list element still takes its place, as a default IRCopy, so the list has two entries.
  EXPECT_EQ(d->Copies[1], IRCopy{});
}

// A nested error names the innermost record, such as IRCopy.ops, not the path from the document. A
// value that should have been a record, such as the 7 in copies, is reported by type without a
// field.
TEST(DocumentJSON, WrongTypesAreErrorsNamingTheField) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"paper_size": 80})",
       "json: cannot unmarshal number 80 into field Document.paper_size of type string"},
      {R"({"margin_mm": 2.5})",
       "json: cannot unmarshal number 2.5 into field Document.margin_mm of type int64"},
      {R"({"copies": {}})",
       "json: cannot unmarshal object into field Document.copies of type array"},
      {R"({"copies": [{"ops": "text"}]})",
       "json: cannot unmarshal string into field IRCopy.ops of type array"},
      {R"({"copies": [{"ops": [{"bold": "yes"}]}]})",
       "json: cannot unmarshal string into field IROp.bold of type bool"},
      {R"({"copies": [7]})", "json: cannot unmarshal number 7 into value of type IRCopy"},
      {R"([])", "json: cannot unmarshal array into value of type Document"},
  };
  for (const auto& c : cases) {
    auto d = parseDocument(c.json);
    ASSERT_FALSE(d.has_value()) << c.json;
    EXPECT_EQ(d.error().message, c.message);
  }
  EXPECT_FALSE(parseDocument("{").has_value());
}

TEST(DocumentJSON, WritesEveryDocumentKeyAndOnlyTheUsedOpMembers) {
  Document d;
  d.Copies = {{0, {{.Op = "divider"}, {.Op = "text", .Text = "a", .Invert = true, .Lines = -1}}}};
  EXPECT_EQ(
      documentToJSON(d).dump(),
      R"({"version":0,"paper_size":"","paper_width_mm":0,"paper_height_mm":0,)"
      R"("margin_mm":0,"font_size_px":0,"chars_per_line":0,"locale":"","copies":[)"
      R"({"copy_index":0,"ops":[{"op":"divider"},{"op":"text","text":"a","invert":true,"lines":-1}]}]})");
  EXPECT_EQ(documentToJSON(Document{}).at("copies"), nlohmann::ordered_json::array());
}

TEST(DocumentJSON, WrittenDocumentReadsBackEqual) {
  Document d = doc("a4", 210, 297, 5, 14).Normalize();
  d.Version = 1;
  // Positional, so the values follow the declaration order of IROp. Mono comes last and is left
  // out: JSON does not carry it, and the comparison would fail if it were true.
  IROp all{"image", "t", "l",  "r", "right",           "2x2", true, true, true, true, "stars", 4,
           "v",     "c", "lg", "H", "https://x/y.png", 55,    120};
  d.Copies = {{3, {all, {.Op = "feed_cut"}}}, {0, {}}};
  auto back = documentFromJSON(nlohmann::json::parse(documentToJSON(d).dump()));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, d);
}

// Seven inserts, the first two equal, leave six entries. Unequal specs may share a hash, since the
// set then falls back on operator==, but equal specs must hash alike or the duplicate could be
// stored twice.
TEST(FontSpec, EqualRequestsHashAlikeAndFieldsDistinguish) {
  std::unordered_set<FontSpec> set;
  set.insert({24, 0, false, false, false});
  set.insert({24, 0, false, false, false});
  set.insert({24, 0, true, false, false});
  set.insert({24, 0, false, true, false});
  set.insert({24, 0, false, false, true});
  set.insert({24, 1, false, false, false});
  set.insert({25, 0, false, false, false});
  EXPECT_EQ(set.size(), 6u);
}

}  // namespace
}  // namespace gdi
