/*
 * Checks the two built-in print documents by comparing the operations they produce with literal
 * expectations. The fallback cases feed plain receipt lines to BuildFallbackDocument and look at
 * the operations, paper values and column count that come back. The test-label cases do the same
 * for BuildLocalTestDocument, and the last one runs the label through PlanDocument. Several cases
 * compare a document with its own Normalize(), which holds only if the builder has already filled
 * in the defaults.
 */
#include "gdi/builtin_docs.h"

#include <gtest/gtest.h>

#include "gdi/layout.h"
#include "tests/support/fixed_width_measurer.h"

namespace gdi {
namespace {

TEST(FallbackDocument, TurnsLinesIntoOperations) {
  // Ten input lines give nine operations, because the cut marker leaves none. Six dashes become a
  // divider while five stay text, a mix of dashes and equals signs stays text, and blanks around a
  // run of dashes don't stop it from being a divider.
  Document d =
      BuildFallbackDocument({"Order 1001", "", "------", "=======", "[--- CUT ---]", "-----",
                             "---===", "  ------  ", "  two  blanks  \r\n", " \t "},
                            "80mm", 80, "de");
  ASSERT_EQ(d.Copies.size(), 1u);
  EXPECT_EQ(d.Copies[0].CopyIndex, 1);
  // Leading, inner and trailing blanks of a text line survive and only the line ending goes, since
  // Mono text relies on its blanks for alignment. A line of nothing but blanks counts as empty and
  // becomes a spacer.
  const std::vector<IROp> want = {
      {.Op = "text", .Text = "Order 1001", .Align = "left", .Scale = "1x1", .Mono = true},
      {.Op = "spacer", .Lines = 1},
      {.Op = "divider", .Pattern = "dashed"},
      {.Op = "divider", .Pattern = "double"},
      {.Op = "text", .Text = "-----", .Align = "left", .Scale = "1x1", .Mono = true},
      {.Op = "text", .Text = "---===", .Align = "left", .Scale = "1x1", .Mono = true},
      {.Op = "divider", .Pattern = "dashed"},
      {.Op = "text", .Text = "  two  blanks  ", .Align = "left", .Scale = "1x1", .Mono = true},
      {.Op = "spacer", .Lines = 1},
  };
  EXPECT_EQ(d.Copies[0].Ops, want);
  EXPECT_EQ(d.Version, 1);
  EXPECT_EQ(d.Locale, "de");
  EXPECT_EQ(d, d.Normalize());
}

TEST(FallbackDocument, NothingUsableGivesTheHeading) {
  const IROp heading{
      .Op = "text", .Text = "Kestrovia Order", .Align = "center", .Scale = "1x2", .Bold = true};
  // Both an empty list and a list of cut markers alone leave no operations, so the heading stands
  // in for them. The second marker has blanks around it and must still be recognised.
  for (const auto& lines : {std::vector<std::string>{}, {"[--- CUT ---]", " [--- CUT ---] "}}) {
    Document d = BuildFallbackDocument(lines, "", 0, "");
    ASSERT_EQ(d.Copies.size(), 1u);
    EXPECT_EQ(d.Copies[0].Ops, std::vector<IROp>{heading});
    EXPECT_EQ(d.PaperSize, "80mm");  // chosen from the default width
    EXPECT_EQ(d.PaperWidthMM, 80);
    EXPECT_EQ(d.Locale, "en");
  }
  Document label = BuildFallbackDocument({"x"}, "4x6in", 102, "en");
  EXPECT_EQ(label.PaperHeightMM, 152);
  EXPECT_EQ(label.MarginMM, 3);
}

TEST(FallbackDocument, ReceiptColumnsFollowThePaper) {
  // The builder has to set the columns itself: Normalize would pick 48 for 80 mm and 64 for the
  // label, where 42 is wanted here. A width of 58 or the name "58mm" alone is enough to get 32.
  const std::vector<std::pair<Document, int64_t>> cases = {
      {BuildFallbackDocument({"x"}, "80mm", 80, "en"), 42},
      {BuildFallbackDocument({"x"}, "", 58, "en"), 32},
      {BuildFallbackDocument({"x"}, "58mm", 0, "en"), 32},
      {BuildFallbackDocument({"x"}, "4x6in", 102, "en"), 42},
      {BuildFallbackDocument({"x"}, "", 0, "en"), 42},
  };
  for (const auto& [d, columns] : cases) {
    EXPECT_EQ(d.CharsPerLine, columns) << d.PaperSize;
    EXPECT_EQ(d, d.Normalize());
  }
}

TEST(LocalTestDocument, IsTheNormalisedLabelWithTwentyOneOperations) {
  Document d = BuildLocalTestDocument("Zebra ZD420 ", "dev-42");
  EXPECT_EQ(d, d.Normalize());
  EXPECT_EQ(d.Version, 1);
  EXPECT_EQ(d.PaperSize, "4x6in");
  EXPECT_EQ(d.PaperWidthMM, 102);
  EXPECT_EQ(d.PaperHeightMM, 152);
  EXPECT_EQ(d.MarginMM, 3);
  EXPECT_EQ(d.FontSizePx, 12);
  EXPECT_EQ(d.CharsPerLine, 64);
  EXPECT_EQ(d.Locale, "en");
  ASSERT_EQ(d.Copies.size(), 1u);
  EXPECT_EQ(d.Copies[0].CopyIndex, 1);
  const auto& ops = d.Copies[0].Ops;
  // An ASSERT, because the loop and the checks below index up to operation 20.
  ASSERT_EQ(ops.size(), 21u);
  const char* names[] = {"text",    "spacer",  "text",    "text",    "divider", "columns",
                         "columns", "columns", "divider", "columns", "divider", "columns",
                         "text",    "columns", "divider", "text",    "text",    "divider",
                         "barcode", "spacer",  "qr"};
  for (size_t i = 0; i < 21; ++i) EXPECT_EQ(ops[i].Op, names[i]) << i;
  EXPECT_EQ(ops[0], (IROp{.Op = "text",
                          .Text = "PACKING SLIP \xC2\xB7 TEST",
                          .Align = "center",
                          .Scale = "2x2",
                          .Bold = true,
                          .Invert = true}));
  // The trailing blank of the printer name is kept as given; only a name that is blank throughout
  // gets replaced.
  EXPECT_EQ(ops[5],
            (IROp{.Op = "columns", .Left = "Printer:", .Right = "Zebra ZD420 ", .Bold = true}));
  EXPECT_EQ(ops[6], (IROp{.Op = "columns", .Left = "Agent UID:", .Right = "dev-42"}));
  EXPECT_EQ(ops[7].Right,
            "EUR \xE2\x82\xAC \xC2\xB7 Caf\xC3\xA9 \xC2\xB7 \xE4\xB8\xAD\xE6\x96\x87 \xC2\xB7 "
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  EXPECT_EQ(ops[9].Left, "QTY  ITEM");
  EXPECT_EQ(ops[12].Text, "    Grind: Espresso \xC2\xB7 Roast: Medium");
  EXPECT_EQ(
      ops[15],
      (IROp{
          .Op = "text", .Text = " CUSTOMER NOTE ", .Align = "left", .Bold = true, .Invert = true}));
  EXPECT_EQ(ops[16].Text,
            "Fragile item \xE2\x80\x94 please pack with bubble wrap & leave at front porch.");
  // Comparing the whole operation also checks that the members not listed here stay empty, false
  // or zero.
  EXPECT_EQ(ops[18], (IROp{.Op = "barcode",
                           .Align = "center",
                           .Value = "KV-1024",
                           .Caption = "ORDER #KV-1024",
                           .Size = "md"}));
  EXPECT_EQ(ops[20], (IROp{.Op = "qr",
                           .Align = "center",
                           .Value = std::string(kVendorWebAddress),
                           .Caption = "Kestrovia for WooCommerce",
                           .Size = "sm"}));
  EXPECT_EQ(ops[19], (IROp{.Op = "spacer", .Lines = 1}));
}

TEST(LocalTestDocument, NamesTheDriverPrinterWhenTheNameIsBlank) {
  for (const char* name : {"", "  \t"}) {
    Document d = BuildLocalTestDocument(name, "");
    EXPECT_EQ(d.Copies[0].Ops[5].Right, "Windows Driver Printer");
    EXPECT_EQ(d.Copies[0].Ops[6].Right, "");
  }
}

TEST(LocalTestDocument, PlansOnALabelPrinter) {
  FixedWidthMeasurer m(12);
  // 812 by 1218 pixels at 203 dpi is exactly 4 by 6 inches. The empty picture loader is enough
  // because the label has no "image" operation.
  auto pages = PlanDocument({.DpiX = 203, .DpiY = 203, .WidthPx = 812, .HeightPx = 1218}, m, {},
                            BuildLocalTestDocument("Label", "uid"));
  ASSERT_FALSE(pages.empty());
  int texts = 0, fills = 0;
  for (const auto& p : pages)
    for (const auto& c : p.Commands) {
      texts += c.Kind == DrawCmdKind::Text;
      fills += c.Kind == DrawCmdKind::FillRect;
    }
  EXPECT_GT(texts, 20);
  // Text and columns draw at most one fill each and dividers none, so 21 operations can't pass 100
  // without the barcode and QR symbols.
  EXPECT_GT(fills, 100);  // bars and QR modules
}

}  // namespace
}  // namespace gdi
