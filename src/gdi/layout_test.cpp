#include "gdi/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gdi/planner.h"
#include "tests/support/fixed_width_measurer.h"

namespace gdi {
namespace {

// 203 dpi, 72 mm printable on an 80 mm roll: 576 px wide, 16 px margins, content 16..560.
constexpr PageMetrics kRoll203{.DpiX = 203, .DpiY = 203, .WidthPx = 576, .HeightPx = 1000};

Document oneCopy(std::vector<IROp> ops, std::string paper = "80mm") {
  Document d;
  d.PaperSize = std::move(paper);
  d.Copies.push_back({.CopyIndex = 0, .Ops = std::move(ops)});
  return d;
}

std::vector<Page> plan(const Document& d, const PageMetrics& m = kRoll203,
                       const PictureLoader& loader = {}) {
  FixedWidthMeasurer measurer(10);
  return PlanDocument(m, measurer, loader, d);
}

std::vector<DrawCmd> ofKind(const Page& p, DrawCmdKind k) {
  std::vector<DrawCmd> out;
  std::copy_if(p.Commands.begin(), p.Commands.end(), std::back_inserter(out),
               [k](const DrawCmd& c) { return c.Kind == k; });
  return out;
}

// The y a probe divider lands on tells how far the cursor moved: its rule is at y + L/4.
int64_t cursorAfter(std::vector<IROp> ops, const PageMetrics& m = kRoll203) {
  ops.push_back({.Op = "divider", .Pattern = "solid"});
  auto pages = plan(oneCopy(ops), m);
  auto lines = ofKind(pages.back(), DrawCmdKind::Line);
  EXPECT_FALSE(lines.empty());
  return lines.empty() ? -1 : lines.back().Y - 24 / 2 / 2;
}

TEST(Geometry, WorkedValues) {
  Geometry g = computeGeometry(kRoll203, oneCopy({}).Normalize());
  EXPECT_EQ(g.L, 24);
  EXPECT_EQ(g.G, 4);
  EXPECT_EQ(g.MX, 16);
  EXPECT_EQ(g.MY, 16);
  EXPECT_EQ(g.CL, 16);
  EXPECT_EQ(g.CW, 544);
  EXPECT_FALSE(g.Framed);
  EXPECT_EQ(g.B, 1000 - 16 - 24 - 8);

  EXPECT_EQ(computeGeometry(kRoll203, oneCopy({}, "58mm").Normalize()).L, 23);  // 8.0 pt
  Document small = oneCopy({}, "4x6in");
  small.FontSizePx = 8;  // 5.76 pt, raised to 8.5 on labels
  EXPECT_EQ(computeGeometry(kRoll203, small.Normalize()).L, 24);

  // Defaults from the paper when the device reports nothing: 0 dpi means 203, and the height
  // falls back to the paper's, else an A4 sheet.
  Geometry none = computeGeometry({}, oneCopy({}).Normalize());
  EXPECT_EQ(none.Rx, 203);
  EXPECT_EQ(none.Ry, 203);
  EXPECT_EQ(none.PW, 639);
  EXPECT_EQ(none.PH, 2374);
  EXPECT_EQ(computeGeometry({.DpiX = 300}, oneCopy({}, "4x6in").Normalize()).PH, 1795);

  // A page too short for footer room uses all of it.
  EXPECT_EQ(
      computeGeometry({.DpiX = 203, .WidthPx = 576, .HeightPx = 100}, oneCopy({}).Normalize()).B,
      84);
}

TEST(Geometry, NarrowPaperOnAWideDeviceIsCentredAndFramed) {
  const PageMetrics a4at600{.DpiX = 600, .DpiY = 600, .WidthPx = 4961, .HeightPx = 7016};
  Geometry g = computeGeometry(a4at600, oneCopy({}).Normalize());
  EXPECT_TRUE(g.Framed);
  EXPECT_EQ(g.PP, 1890);
  EXPECT_EQ(g.OX, 1535);
  EXPECT_EQ(g.MX, 47);
  EXPECT_EQ(g.CL, 1582);
  EXPECT_EQ(g.CW, 1796);
  EXPECT_EQ(g.CR, 3378);

  auto pages = plan(oneCopy({{.Op = "divider", .Pattern = "solid"}}), a4at600);
  ASSERT_EQ(pages.size(), 1u);
  auto rule = ofKind(pages[0], DrawCmdKind::Line).at(0);
  EXPECT_EQ(rule.X, 1582);
  EXPECT_EQ(rule.X2, 3378);
  const DrawCmd& frame = pages[0].Commands.back();
  EXPECT_EQ(frame.Kind, DrawCmdKind::StrokeRect);
  EXPECT_EQ(frame.X, 1535);
  EXPECT_EQ(frame.Y, 23);
  EXPECT_EQ(frame.W, 1890);
  EXPECT_EQ(frame.H, 7016 - 94);
  EXPECT_EQ(frame.Thickness, 3);

  // A fixed paper height limits the frame; at exactly 1.25 times the paper there is none.
  Document label = oneCopy({{.Op = "spacer"}}, "4x6in");
  EXPECT_EQ(plan(label, {.DpiX = 203, .WidthPx = 2000, .HeightPx = 3000})[0].Commands.back().H,
            1215);
  Geometry edge = computeGeometry({.DpiX = 203, .WidthPx = 800, .HeightPx = 1000},
                                  oneCopy({}, "").Normalize());  // 80 mm = 639 px, 1.25x = 798.75
  EXPECT_TRUE(edge.Framed);
  EXPECT_FALSE(
      computeGeometry({.DpiX = 203, .WidthPx = 798, .HeightPx = 1000}, oneCopy({}).Normalize())
          .Framed);
}

TEST(Geometry, NarrowContentDropsTheSideMarginsOnly) {
  Geometry g =
      computeGeometry({.DpiX = 203, .WidthPx = 120, .HeightPx = 1000}, oneCopy({}).Normalize());
  EXPECT_EQ(g.CL, 0);
  EXPECT_EQ(g.CW, 120);
  EXPECT_EQ(g.MY, 16);
  EXPECT_EQ(g.B, 1000 - 16 - 24 - 8);
}

TEST(PlanDocument, EveryCopyYieldsAtLeastOnePage) {
  auto none = plan(Document{});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], (Page{.CopyIndex = 1, .PageIndex = 1}));

  Document d;
  d.Copies = {{.CopyIndex = 7, .Ops = {{.Op = "text", .Text = "  "}}},
              {.CopyIndex = 0, .Ops = {{.Op = "TEXT", .Text = "x"}, {.Op = "feed_cut"}}},
              {.CopyIndex = -2, .Ops = {{.Op = "barcode", .Value = " "}, {.Op = "spacer"}}}};
  auto pages = plan(d);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], (Page{.CopyIndex = 7, .PageIndex = 1}));
  EXPECT_EQ(pages[1], (Page{.CopyIndex = 2, .PageIndex = 1}));
  EXPECT_EQ(pages[2], (Page{.CopyIndex = 3, .PageIndex = 1}));
}

TEST(PlanDocument, PagesBreakAndCarryFootersPerCopy) {
  // Each 20-line paragraph needs 20 x 28 = 560 px; two do not fit above B = 952.
  std::string para;
  for (int i = 0; i < 20; ++i) para += "line\n";
  IROp text{.Op = "text", .Text = para};
  Document d;
  d.Copies = {{.Ops = {text, text, text}}, {.Ops = {text, text, text}}};
  auto pages = plan(d);
  ASSERT_EQ(pages.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].CopyIndex, i / 3 + 1);
    EXPECT_EQ(pages[i].PageIndex, i % 3 + 1);
    const DrawCmd& footer = pages[i].Commands.back();
    EXPECT_EQ(footer.Text, "Page " + std::to_string(i % 3 + 1) + " / 3");
    EXPECT_EQ(footer.Font, (FontSpec{.HeightPx = 19}));  // 0.8 x 24
    EXPECT_EQ(footer.W, 100);
    EXPECT_EQ(footer.X, 560 - 100);
    EXPECT_EQ(footer.Y, 1000 - 16 - 19);
    EXPECT_EQ(pages[i].Commands.front().Y, 16);  // each page starts at the top margin
  }

  // Continuous: nothing breaks and no footer is drawn.
  auto roll = plan(d, {.DpiX = 203, .WidthPx = 576, .HeightPx = 1000, .Continuous = true});
  ASSERT_EQ(roll.size(), 2u);
  EXPECT_EQ(roll[0].Commands.size(), 60u);
  EXPECT_EQ(roll[0].Commands.back().Y, 16 + 59 * 28);

  // One page: no footer.
  auto single = plan(oneCopy({text}));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].Commands.size(), 20u);
}

TEST(PlanDocument, ATallItemStaysAtTheTopAndTheNextStartsANewPage) {
  std::string para;
  for (int i = 0; i < 50; ++i) para += "x\n";  // 1400 px on a 1000 px page
  auto pages = plan(oneCopy({{.Op = "text", .Text = para}, {.Op = "text", .Text = "next"}}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Commands.size(), 51u);  // 50 lines and the footer
  EXPECT_EQ(pages[0].Commands[49].Y, 16 + 49 * 28);
  EXPECT_EQ(pages[1].Commands[0].Text, "next");
  EXPECT_EQ(pages[1].Commands[0].Y, 16);
}

TEST(PlanDocument, InvertedParagraphBand) {
  auto pages = plan(oneCopy({{.Op = "text",
                              .Text = "ab\ncd",
                              .Align = "right",
                              .Invert = true,
                              .Underline = true,
                              .Box = true}}));
  const auto& c = pages[0].Commands;
  ASSERT_EQ(c.size(), 3u);  // the band, no frame, two lines
  EXPECT_EQ(c[0], (DrawCmd{.Kind = DrawCmdKind::FillRect, .X = 16, .Y = 16, .W = 544, .H = 64}));
  FontSpec font{.HeightPx = 24, .Underline = true};
  // PX = 8, PY = 6: right-aligned in 16 + 8 .. 16 + 8 + 528.
  EXPECT_EQ(c[1], (DrawCmd{.Kind = DrawCmdKind::Text,
                           .X = 532,
                           .Y = 22,
                           .W = 20,
                           .H = 24,
                           .Text = "ab",
                           .Font = font,
                           .Invert = true}));
  EXPECT_EQ(c[2].Y, 22 + 28);
  EXPECT_TRUE(c[2].Invert);
  EXPECT_EQ(cursorAfter({{.Op = "text", .Text = "ab\ncd", .Invert = true}}), 16 + 68);
}

TEST(PlanDocument, BoxedParagraphAndScales) {
  auto pages = plan(oneCopy({{.Op = "text", .Text = "hi", .Align = "center", .Box = true},
                             {.Op = "text", .Text = "big", .Scale = "2x2"}}));
  const auto& c = pages[0].Commands;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], (DrawCmd{.Kind = DrawCmdKind::StrokeRect,
                           .X = 16,
                           .Y = 16,
                           .W = 544,
                           .H = 24 + 12,
                           .Thickness = 2}));
  EXPECT_EQ(c[1].X, 24 + (528 - 20) / 2);
  EXPECT_EQ(c[2].Y, 16 + 40);
  EXPECT_EQ(c[2].Font, (FontSpec{.HeightPx = 42, .Bold = true}));
  EXPECT_EQ(c[2].H, 42);
}

TEST(PlanDocument, Columns) {
  // A = 544, CG = 12. "SKU-1" is 50 px: left column 544 - 50 - 12 = 482 px.
  auto pages = plan(oneCopy({{.Op = "columns", .Left = "Coffee", .Right = "  SKU-1 "},
                             {.Op = "columns", .Left = "", .Right = std::string(60, 'R')},
                             {.Op = "columns", .Left = std::string(30, 'L')}}));
  const auto& c = pages[0].Commands;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0], (DrawCmd{.Kind = DrawCmdKind::Text,
                           .X = 16,
                           .Y = 16,
                           .W = 482,
                           .H = 24,
                           .Text = "Coffee",
                           .Font = {.HeightPx = 24}}));
  EXPECT_EQ(c[1], (DrawCmd{.Kind = DrawCmdKind::Text,
                           .X = 510,
                           .Y = 16,
                           .W = 50,
                           .H = 24,
                           .Text = "SKU-1",
                           .Font = {.HeightPx = 24}}));
  // A right text wider than the content is drawn whole from the left edge; the empty left line
  // draws nothing but still takes its line.
  EXPECT_EQ(c[2].Text, std::string(60, 'R'));
  EXPECT_EQ(c[2].X, 16);
  EXPECT_EQ(c[2].W, 600);
  EXPECT_EQ(c[2].Y, 16 + 28);
  // Without right text the left column has the whole width.
  EXPECT_EQ(c[3].W, 544);
  EXPECT_EQ(c[3].Y, 16 + 56);
}

TEST(PlanDocument, ColumnsNarrowTheLeftButNeverBelowAThird) {
  // Right text 300 px > A / 2 = 272: left = max(544 / 3, 544 - 272 - 12) = 260.
  auto pages = plan(oneCopy({{.Op = "columns",
                              .Left = std::string(30, 'L'),
                              .Right = std::string(30, 'R'),
                              .Invert = true}}));
  const auto& c = pages[0].Commands;
  ASSERT_EQ(c.size(), 4u);  // band, left line 1, right, left line 2
  EXPECT_EQ(c[0].Kind, DrawCmdKind::FillRect);
  EXPECT_EQ(c[0].H, 2 * 28 + 12 - 4);
  // Inverted: PX = 8, A = 528, left = max(176, 528 - 264 - 12) = 252 (25 code points a line).
  EXPECT_EQ(c[1].Text, std::string(25, 'L'));
  EXPECT_EQ(c[1].W, 252);
  EXPECT_EQ(c[2].X, 560 - 8 - 300);  // right-aligned inside the band's inset
  EXPECT_EQ(c[3].Text, std::string(5, 'L'));
  EXPECT_TRUE(c[3].Invert);

  Geometry narrow = computeGeometry({.DpiX = 203, .WidthPx = 332}, oneCopy({}).Normalize());
  ASSERT_EQ(narrow.CW, 300);  // A = 300, right 150: max(100, 300 - 150 - 12)
  auto p = plan(oneCopy({{.Op = "columns", .Left = "x", .Right = std::string(20, 'R')}}),
                {.DpiX = 203, .WidthPx = 332, .HeightPx = 1000});
  EXPECT_EQ(p[0].Commands[0].W, 138);
  // 60 px: A = 60, right 30, and 60 - 30 - 12 = 18 is below a third.
  auto thin = plan(oneCopy({{.Op = "columns", .Left = "x", .Right = std::string(20, 'R')}}),
                   {.DpiX = 203, .WidthPx = 60, .HeightPx = 1000});
  EXPECT_EQ(thin[0].Commands[0].W, 20);
}

TEST(PlanDocument, Dividers) {
  const struct {
    const char* pattern;
    std::vector<DrawCmd> want;
  } cases[] = {
      {"solid",
       {{.Kind = DrawCmdKind::Line, .X = 16, .Y = 22, .X2 = 560, .Y2 = 22, .Thickness = 2}}},
      {"double",
       {{.Kind = DrawCmdKind::Line, .X = 16, .Y = 21, .X2 = 560, .Y2 = 21, .Thickness = 1},
        {.Kind = DrawCmdKind::Line, .X = 16, .Y = 23, .X2 = 560, .Y2 = 23, .Thickness = 1}}},
      {"dashed",
       {{.Kind = DrawCmdKind::Line,
         .X = 16,
         .Y = 22,
         .X2 = 560,
         .Y2 = 22,
         .Thickness = 1,
         .Dashed = true}}},
      {"",
       {{.Kind = DrawCmdKind::Line,
         .X = 16,
         .Y = 22,
         .X2 = 560,
         .Y2 = 22,
         .Thickness = 1,
         .Dashed = true}}},
      {"Solid",
       {{.Kind = DrawCmdKind::Line,
         .X = 16,
         .Y = 22,
         .X2 = 560,
         .Y2 = 22,
         .Thickness = 1,
         .Dashed = true}}},
      // "* " is 20 px: 544 / 20 = 27 stars.
      {"stars",
       {{.Kind = DrawCmdKind::Text,
         .X = 16,
         .Y = 16,
         .W = 544,
         .H = 24,
         .Text =
             [] {
               std::string s;
               for (int i = 0; i < 27; ++i) s += "* ";
               s.pop_back();
               return s;
             }(),
         .Font = {.HeightPx = 24}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto pages = plan(oneCopy({{.Op = "divider", .Pattern = c.pattern}}));
    EXPECT_EQ(pages[0].Commands, c.want);
    EXPECT_EQ(cursorAfter({{.Op = "divider", .Pattern = c.pattern}}), 16 + 12 + 4);
  }
  // At 600 dpi the rule is 4 px thick; double rules sit 2 x 4 apart.
  auto thick = plan(oneCopy({{.Op = "divider", .Pattern = "double"}}),
                    {.DpiX = 600, .WidthPx = 1800, .HeightPx = 3000});
  auto lines = ofKind(thick[0], DrawCmdKind::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Thickness, 4);
  EXPECT_EQ(lines[1].Y - lines[0].Y, 8);
  // Stars need at least four, even on a tiny width.
  auto few = plan(oneCopy({{.Op = "divider", .Pattern = "stars"}}),
                  {.DpiX = 203, .WidthPx = 50, .HeightPx = 1000});
  EXPECT_EQ(few[0].Commands[0].Text, "* * * *");
}

// Advances that grow with the font as a real face's do: a fixed-pitch cell of 0.6 em.
class ScalingMeasurer : public TextMeasurer {
 public:
  int64_t MeasureWidth(std::string_view text, const FontSpec& f) override {
    int64_t n = static_cast<int64_t>(core::codePoints(text).size());
    return f.Mono ? n * f.HeightPx * 6 / 10 : n * f.HeightPx / 2;
  }
};

TEST(PlanDocument, FixedPitchLinesGetTheLargestSizeTheirColumnsFit) {
  struct Case {
    const char* what;
    PageMetrics m;
    std::string paper;
    int64_t columns;
    int64_t wantHeight;
  };
  const Case cases[] = {
      // 544 px / 42 columns: 0.6 * 21 = 12.6 fits, 22 would not; the line height is 24.
      {"80 mm at 203 dpi", kRoll203, "80mm", 42, 21},
      // 58 mm: 48 mm printable, 352 px content; 32 columns at 18 px is 345.6.
      {"58 mm at 203 dpi",
       {.DpiX = 203, .DpiY = 203, .WidthPx = 384, .HeightPx = 1000},
       "58mm",
       32,
       18},
      // Wide paper: the ordinary size already fits, so it stays.
      {"A4 at 300 dpi",
       {.DpiX = 300, .DpiY = 300, .WidthPx = 2480, .HeightPx = 3508},
       "a4",
       42,
       36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document d = oneCopy({{.Op = "text", .Text = std::string(c.columns, '9'), .Mono = true},
                          {.Op = "text", .Text = "ordinary"}},
                         c.paper);
    d.CharsPerLine = c.columns;
    ScalingMeasurer measurer;
    auto pages = PlanDocument(c.m, measurer, {}, d);
    ASSERT_EQ(pages.size(), 1u);
    auto texts = ofKind(pages[0], DrawCmdKind::Text);
    ASSERT_EQ(texts.size(), 2u) << "the full-width line is not wrapped";
    Geometry g = computeGeometry(c.m, d.Normalize());
    EXPECT_TRUE(texts[0].Font.Mono);
    EXPECT_EQ(texts[0].Font.HeightPx, c.wantHeight);
    EXPECT_LE(texts[0].W, g.CW);
    EXPECT_FALSE(texts[1].Font.Mono);
    EXPECT_EQ(texts[1].Font.HeightPx, g.L);
  }
}

TEST(PlanDocument, Spacers) {
  const int64_t step = 12 + 4;
  EXPECT_EQ(cursorAfter({{.Op = "spacer", .Lines = 3}}), 16);  // nothing at the top of a page
  IROp line{.Op = "text", .Text = "a"};
  const struct {
    int64_t lines;
    int64_t steps;
  } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {3, 3}, {5, 5}, {9, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(cursorAfter({line, {.Op = "spacer", .Lines = c.lines}}), 16 + 28 + c.steps * step);
  }
}

TEST(PlanDocument, Barcodes) {
  // "KV-1" is 4 characters: 99 modules, 2 px each at 203 dpi = 198 px.
  const struct {
    const char* size;
    int64_t height;
  } sizes[] = {{"md", 104}, {"", 104}, {"lg", 144}, {"sm", 72}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    auto pages =
        plan(oneCopy({{.Op = "barcode", .Align = "center", .Value = " KV-1 ", .Size = s.size}}));
    auto bars = ofKind(pages[0], DrawCmdKind::FillRect);
    ASSERT_EQ(bars.size(), 3u * 4 + 10);
    int64_t x0 = 16 + (544 - 198) / 2;
    EXPECT_EQ(
        bars[0],
        (DrawCmd{.Kind = DrawCmdKind::FillRect, .X = x0 + 20, .Y = 16, .W = 4, .H = s.height}));
    EXPECT_EQ(bars.back().X + bars.back().W, x0 + 198 - 20);  // the stop bar ends at the quiet zone
    EXPECT_EQ(cursorAfter({{.Op = "barcode", .Value = "KV-1", .Size = s.size}}), 16 + s.height + 4);
  }
  // Caption: trimmed, fixed pitch, 0.85 x L = 20 px, under the bars.
  auto captioned =
      plan(oneCopy({{.Op = "barcode", .Align = "right", .Value = "KV-1", .Caption = " ORDER 1 "}}));
  const DrawCmd& caption = captioned[0].Commands.back();
  EXPECT_EQ(caption, (DrawCmd{.Kind = DrawCmdKind::Text,
                              .X = 560 - 70,
                              .Y = 16 + 104 + 4,
                              .W = 70,
                              .H = 20,
                              .Text = "ORDER 1",
                              .Font = {.HeightPx = 20, .Mono = true}}));
  EXPECT_EQ(cursorAfter({{.Op = "barcode", .Value = "KV-1", .Caption = "ORDER 1"}}),
            16 + 104 + 4 + 4 + 20);
  EXPECT_EQ(cursorAfter({{.Op = "barcode", .Value = "KV-1", .Caption = "   "}}), 16 + 104 + 4);
}

TEST(PlanDocument, BarcodeModulesShrinkToFitThenRunOver) {
  // 30 characters: 385 modules; 544 / 385 = 1 px.
  auto pages = plan(oneCopy({{.Op = "barcode", .Align = "center", .Value = std::string(30, 'A')}}));
  auto bars = ofKind(pages[0], DrawCmdKind::FillRect);
  EXPECT_EQ(bars[0].W, 2);  // Start B opens with a 2-module bar
  EXPECT_EQ(bars[0].X, 16 + (544 - 385) / 2 + 10);
  // 60 characters: 715 modules do not fit even at 1 px; the symbol starts at the left edge.
  auto wide = plan(oneCopy({{.Op = "barcode", .Align = "center", .Value = std::string(60, 'A')}}));
  auto wbars = ofKind(wide[0], DrawCmdKind::FillRect);
  EXPECT_EQ(wbars[0].X, 16 + 10);
  EXPECT_EQ(wbars.back().X + wbars.back().W, 16 + 715 - 10);
}

TEST(PlanDocument, QRSymbols) {
  // 21 modules + 4 quiet = 25; the 28 mm target is 224 px: 8 px modules, a 200 px box.
  auto pages = plan(oneCopy({{.Op = "qr", .Align = "center", .Value = "hello"}}));
  auto modules = ofKind(pages[0], DrawCmdKind::FillRect);
  int64_t x0 = 16 + (544 - 200) / 2;
  ASSERT_FALSE(modules.empty());
  // The top-left finder's first dark module is 2 modules in from the box corner.
  EXPECT_EQ(modules[0],
            (DrawCmd{.Kind = DrawCmdKind::FillRect, .X = x0 + 16, .Y = 16 + 16, .W = 8, .H = 8}));
  int64_t maxRight = 0, maxBottom = 0;
  for (const auto& m : modules) {
    maxRight = std::max(maxRight, m.X + m.W);
    maxBottom = std::max(maxBottom, m.Y + m.H);
  }
  EXPECT_EQ(maxRight, x0 + 200 - 16);
  EXPECT_EQ(maxBottom, 16 + 200 - 16);
  EXPECT_EQ(cursorAfter({{.Op = "qr", .Value = "hello"}}), 16 + 200 + 4);

  const struct {
    const char* size;
    int64_t module;
  } sizes[] = {{"sm", 6}, {"lg", 12}};  // 160 and 304 px targets
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    auto p = plan(oneCopy({{.Op = "qr", .Value = "hello", .Size = s.size}}));
    EXPECT_EQ(ofKind(p[0], DrawCmdKind::FillRect)[0].W, s.module);
  }
  // Caption in the ordinary face, after one gap.
  auto captioned = plan(oneCopy({{.Op = "qr", .Value = "hello", .Caption = "Scan me"}}));
  EXPECT_EQ(captioned[0].Commands.back(), (DrawCmd{.Kind = DrawCmdKind::Text,
                                                   .X = 16,
                                                   .Y = 16 + 204,
                                                   .W = 70,
                                                   .H = 20,
                                                   .Text = "Scan me",
                                                   .Font = {.HeightPx = 20}}));
  // 40 px of content cannot hold 25 modules at 2 px: they drop to 1 px.
  auto tiny = plan(oneCopy({{.Op = "qr", .Value = "hello"}}),
                   {.DpiX = 203, .WidthPx = 40, .HeightPx = 1000});
  EXPECT_EQ(ofKind(tiny[0], DrawCmdKind::FillRect)[0].W, 1);
}

// A planned symbol's side in modules: the finders reach from its first to its last column.
int64_t plannedSide(const std::vector<Page>& pages) {
  auto modules = ofKind(pages.at(0), DrawCmdKind::FillRect);
  if (modules.empty()) return 0;
  int64_t left = INT64_MAX, right = 0;
  for (const auto& m : modules) {
    left = std::min(left, m.X);
    right = std::max(right, m.X + m.W);
  }
  return (right - left) / modules[0].W;
}

TEST(PlanDocument, QRLevelAndLongData) {
  // The operation's level chooses the symbol: 16 bytes need version 2 (25 modules) at M and
  // Q, version 1 at L, version 3 at H; an unknown level is M.
  const struct {
    const char* level;
    int64_t side;
  } cases[] = {{"", 25}, {"M", 25}, {"x", 25}, {"L", 21}, {"Q", 25}, {"H", 29}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(
        plannedSide(plan(oneCopy({{.Op = "qr", .Value = std::string(16, 'q'), .Level = c.level}}))),
        c.side);
  }
  // 150 bytes plan whole (version 8) instead of being cut to version 6.
  EXPECT_EQ(plannedSide(plan(oneCopy({{.Op = "qr", .Value = std::string(150, 'u')}}))), 49);
}

TEST(PlanDocumentWithin, QRDataNoQRCodeHoldsFailsTheDocument) {
  // Printing without the code (or with a cut one) would not be what the store sent.
  Document d = oneCopy({{.Op = "text", .Text = "Order 1001"},
                        {.Op = "qr", .Value = std::string(2332, 'u')},
                        {.Op = "text", .Text = "Thank you"}});
  FixedWidthMeasurer measurer(10);
  auto r = planDocumentWithin(kRoll203, measurer, {}, d, kMaxPlannedCommands);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "qr data too long: 2332 bytes, a QR code holds at most 2331 at level M");
  // At level L the same data fits.
  d.Copies[0].Ops[1].Level = "L";
  EXPECT_TRUE(planDocumentWithin(kRoll203, measurer, {}, d, kMaxPlannedCommands));
  // The planner that never fails leaves the code out and keeps the rest.
  d.Copies[0].Ops[1].Level = "H";
  auto pages = plan(d);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(ofKind(pages[0], DrawCmdKind::FillRect).empty());
  EXPECT_EQ(ofKind(pages[0], DrawCmdKind::Text).size(), 2u);
}

struct FakeLoader {
  BGRBitmapPtr bitmap{};
  std::vector<std::string> asked{};
  core::Result<BGRBitmapPtr> operator()(const std::string& url) {
    asked.push_back(url);
    if (url.find("missing") != std::string::npos) return core::fail("404 Not Found");
    return bitmap;
  }
};

BGRBitmapPtr bitmapOf(int64_t w, int64_t h) {
  auto b = std::make_shared<BGRBitmap>();
  b->Width = w;
  b->Height = h;
  b->Stride = (3 * w + 3) / 4 * 4;
  b->Pixels.assign(static_cast<size_t>(b->Stride * h), 0x80);
  return b;
}

TEST(PlanDocument, Pictures) {
  FakeLoader loader{.bitmap = bitmapOf(100, 50)};
  PictureLoader load = [&](const std::string& url) { return loader(url); };
  const struct {
    const char* name;
    IROp op;
    DrawCmd want;
  } cases[] = {
      {"no limits",
       {.Op = "image", .URL = " https://x/a.png"},
       {.Kind = DrawCmdKind::Bitmap, .X = 16, .Y = 16, .W = 380, .H = 190}},
      {"percent 0 is 70",
       {.Op = "image", .Align = "right", .URL = "u", .MaxWidthPct = 0},
       {.Kind = DrawCmdKind::Bitmap, .X = 560 - 380, .Y = 16, .W = 380, .H = 190}},
      {"percent 150 is 70",
       {.Op = "image", .URL = "u", .MaxWidthPct = 150},
       {.Kind = DrawCmdKind::Bitmap, .X = 16, .Y = 16, .W = 380, .H = 190}},
      {"narrow",
       {.Op = "image", .Align = "center", .URL = "u", .MaxWidthPct = 20},
       {.Kind = DrawCmdKind::Bitmap, .X = 16 + (544 - 108) / 2, .Y = 16, .W = 108, .H = 54}},
      {"low",
       {.Op = "image", .URL = "u", .MaxHeightPx = 30},  // 30 x 203 / 96 = 63.4
       {.Kind = DrawCmdKind::Bitmap, .X = 16, .Y = 16, .W = 126, .H = 63}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = plan(oneCopy({c.op}), kRoll203, load);
    ASSERT_EQ(pages[0].Commands.size(), 1u);
    DrawCmd want = c.want;
    want.Bitmap = loader.bitmap;
    EXPECT_EQ(pages[0].Commands[0], want);
    EXPECT_EQ(loader.asked.back(), c.op.URL);  // the address exactly as written
  }
  EXPECT_EQ(cursorAfter({{.Op = "image", .URL = "u"}}), 16);  // no loader: skipped
  // The 24 px minimum height at 96 dpi.
  auto low = plan(oneCopy({{.Op = "image", .URL = "u", .MaxHeightPx = 10}}),
                  {.DpiX = 96, .WidthPx = 576, .HeightPx = 1000}, load);
  EXPECT_EQ(low[0].Commands[0].H, 24);

  // Failed or empty pictures leave no trace and do not move the cursor.
  loader.asked.clear();
  auto failed = plan(oneCopy({{.Op = "image", .URL = "https://x/missing.png"},
                              {.Op = "image", .URL = "  "},
                              {.Op = "text", .Text = "after"}}),
                     kRoll203, load);
  EXPECT_EQ(loader.asked.size(), 1u);
  ASSERT_EQ(failed[0].Commands.size(), 1u);
  EXPECT_EQ(failed[0].Commands[0].Y, 16);
  FakeLoader emptyLoader{.bitmap = bitmapOf(0, 5)};
  auto empty = plan(oneCopy({{.Op = "image", .URL = "u"}}), kRoll203,
                    [&](const std::string& url) { return emptyLoader(url); });
  EXPECT_TRUE(empty[0].Commands.empty());
  auto null = plan(oneCopy({{.Op = "image", .URL = "u"}}), kRoll203,
                   [](const std::string&) -> core::Result<BGRBitmapPtr> { return nullptr; });
  EXPECT_TRUE(null[0].Commands.empty());
}

TEST(PlanDocument, PictureAdvancesByItsHeightAndTwoGaps) {
  FakeLoader loader{.bitmap = bitmapOf(100, 50)};
  std::vector<IROp> ops = {{.Op = "image", .URL = "u"}, {.Op = "divider", .Pattern = "solid"}};
  auto pages = plan(oneCopy(ops), kRoll203, [&](const std::string& url) { return loader(url); });
  EXPECT_EQ(ofKind(pages[0], DrawCmdKind::Line)[0].Y, 16 + 190 + 8 + 6);
}

// Ops that move the cursor from the top margin (16) down to y: one paragraph of 28-pixel
// lines at the top of the page (never moved), then spacers of 16 pixels a step.
std::vector<IROp> cursorTo(int64_t y) {
  int64_t rest = y - 16;
  int64_t lines = 1;
  while (lines < 4 && (rest - 28 * lines) % 16 != 0) ++lines;  // y - 16 is a multiple of 4
  std::string para;
  for (int64_t i = 0; i < lines; ++i) para += "x\n";
  std::vector<IROp> ops = {{.Op = "text", .Text = para}};
  for (int64_t steps = (rest - 28 * lines) / 16; steps > 0; steps -= 5)
    ops.push_back({.Op = "spacer", .Lines = std::min<int64_t>(steps, 5)});
  return ops;
}

TEST(PlanDocument, GraphicsBreakOnTheRoomTheyNeedCaptionsIncluded) {
  // B = 952: an item needing N stays on the page at y = B - N and moves at B - N + 4.
  FakeLoader loader{.bitmap = bitmapOf(100, 50)};
  PictureLoader load = [&](const std::string& url) { return loader(url); };
  const struct {
    const char* name;
    IROp op;
    int64_t need;
  } cases[] = {
      {"barcode: bars and two gaps", {.Op = "barcode", .Value = "KV-1"}, 104 + 8},
      {"barcode: caption and its gap",
       {.Op = "barcode", .Value = "KV-1", .Caption = "ORDER"},
       104 + 8 + 4 + 20},
      {"large barcode", {.Op = "barcode", .Value = "KV-1", .Size = "lg"}, 144 + 8},
      {"qr: box and two gaps", {.Op = "qr", .Value = "hello"}, 200 + 8},
      {"qr: caption and its gap", {.Op = "qr", .Value = "hello", .Caption = "Scan"}, 200 + 8 + 24},
      {"picture: one gap above", {.Op = "image", .URL = "u", .MaxWidthPct = 50}, 4 + 136},
  };
  for (const auto& c : cases) {
    for (int64_t over : {0, 4}) {
      SCOPED_TRACE(std::string(c.name) + (over ? ", one step lower" : ", exactly fitting"));
      int64_t y = 952 - c.need + over;
      auto ops = cursorTo(y);
      ops.push_back(c.op);
      auto pages = plan(oneCopy(ops), kRoll203, load);
      ASSERT_EQ(pages.size(), over ? 2u : 1u);
      auto drawn = std::find_if(
          pages.back().Commands.begin(), pages.back().Commands.end(), [](const DrawCmd& d) {
            return d.Kind == DrawCmdKind::FillRect || d.Kind == DrawCmdKind::Bitmap;
          });
      ASSERT_NE(drawn, pages.back().Commands.end());
      // Bars and pictures start at the cursor; QR modules two modules (16 px) below it.
      EXPECT_EQ(drawn->Y - (c.op.Op == "qr" ? 16 : 0), over ? 16 : y);
    }
  }
}

TEST(PlanDocumentWithin, RefusesDocumentsNeedingMoreCommandsThanAllowed) {
  // Three copies of a barcode and two lines: the same pages as PlanDocument while within
  // the ceiling, a clear refusal (and no pages) one command beyond it.
  std::vector<IROp> ops = {{.Op = "text", .Text = "Order 1001"},
                           {.Op = "barcode", .Value = "KV-1024"},
                           {.Op = "text", .Text = "Thank you"}};
  Document d = oneCopy(ops);
  d.Copies.push_back(d.Copies[0]);
  d.Copies.push_back(d.Copies[0]);
  const std::vector<Page> all = plan(d);
  size_t planned = 0;
  for (const Page& p : all) planned += p.Commands.size();
  FixedWidthMeasurer measurer(10);
  auto within = planDocumentWithin(kRoll203, measurer, {}, d, planned);
  ASSERT_TRUE(within) << within.error().message;
  ASSERT_EQ(within->size(), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ((*within)[i].Commands.size(), all[i].Commands.size());
  auto refused = planDocumentWithin(kRoll203, measurer, {}, d, planned / 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "print document too large: more than " +
                                         std::to_string(planned / 2) + " drawing commands");
}

TEST(PlanDocumentWithin, AHugeBarcodeIsRefusedInsteadOfPlannedToGigabytes) {
  // A store sending a 700,000-character barcode would need 2.1 million bar commands.
  Document d = oneCopy({{.Op = "barcode", .Value = std::string(700'000, 'A')}});
  FixedWidthMeasurer measurer(10);
  auto r = planDocumentWithin(kRoll203, measurer, {}, d, 100'000);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("print document too large"));
}

}  // namespace
}  // namespace gdi
