/*
 * Exercises the GDI renderer against a fake device that records calls, fonts, rectangles and
 * settings in place of a printer. Most tests build a small document, set failure switches or
 * capability values on the fake, run the whole print or one step of it, and then compare the
 * recorded calls with exact strings and counts. The rest call the font cache, settings, metrics
 * and drawing functions directly, so a wrong number points at one step. The expected values depend
 * on the fake's own rules: 203 dpi unless changed, and text measured at half the font height per
 * UTF-16 unit. Each device starts fresh, and only the picture test touches state outside it,
 * namely the logo cache and a local HTTP server.
 */
#include "spooler/driver/gdi_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gdi/logo.h"
#include "spooler/driver/driver_output.h"
#include "tests/support/fake_gdi_device.h"
#include "tests/support/test_http_server.h"

namespace spooler {
namespace {

using ::testing::ElementsAre;
using testing::FakeGdiDevice;
using ::testing::HasSubstr;

// One copy with the given number of plain lines and a bold "Total", so 80 lines give 81 text
// operations, and the bold line brings in a second body font. A heightMM of 0 leaves the paper
// without a fixed height, which the roll page tests rely on.
gdi::Document textDoc(int lines, std::string paper = "4x6in", int64_t heightMM = 0) {
  gdi::Document d;
  d.PaperSize = std::move(paper);
  d.PaperHeightMM = heightMM;
  gdi::IRCopy c;
  for (int i = 0; i < lines; ++i)
    c.Ops.push_back({.Op = "text", .Text = "Line " + std::to_string(i)});
  c.Ops.push_back({.Op = "text", .Text = "Total", .Bold = true});
  d.Copies.push_back(c);
  return d;
}

// Passes no picture loader, so it suits documents without image operations; a test with pictures
// calls renderDocument itself.
core::Result<void> render(FakeGdiDevice& dev, const gdi::Document& doc,
                          const std::string& name = "Order 1",
                          const std::string& printer = "Label") {
  return renderDocument(dev, printer, name, doc, nullptr);
}

// Every way out releases what was taken: each font deleted once, the DC deleted last.
void expectCleanedUp(const FakeGdiDevice& dev) {
  // Guards the back() below, which is undefined on an empty list. A failed ASSERT here leaves only
  // this helper, and the calling test goes on.
  ASSERT_FALSE(dev.calls.empty());
  EXPECT_EQ(dev.calls.back(), "DeleteDC");
  EXPECT_EQ(dev.count("DeleteDC"), 1);
  EXPECT_EQ(dev.openPrinters, 0);
  for (const auto& [h, p] : dev.fontsMade) EXPECT_EQ(dev.fontsDeleted.count(h), 1u) << h;
  // The loop above proves that every font made was deleted; the equal sizes also rule out deleting
  // a handle that was never made.
  EXPECT_EQ(dev.fontsDeleted.size(), dev.fontsMade.size());
}

TEST(RenderDocument, PrintsEveryPageAndEndsTheJob) {
  FakeGdiDevice dev;
  ASSERT_TRUE(render(dev, textDoc(80)));
  // The page count depends on the metrics and the planner, so only "more than one" is fixed here,
  // and the other counts are compared with the pages actually ended.
  EXPECT_GE(dev.pagesEnded, 2);
  EXPECT_EQ(dev.count("StartPage"), dev.pagesEnded);
  EXPECT_EQ(dev.count("EndDoc"), 1);
  EXPECT_EQ(dev.count("AbortDoc"), 0);
  // Both modes are set once for each page, not once for the job, so their counts must follow the
  // page count.
  EXPECT_EQ(dev.count("SetBkMode 1"), dev.pagesEnded);
  EXPECT_EQ(dev.count("SetStretchBltMode 4"), dev.pagesEnded);
  EXPECT_EQ(dev.docName, u"Order 1");
  EXPECT_EQ(dev.count("TextOut"), 81 + dev.pagesEnded);  // the lines and one footer per page
  expectCleanedUp(dev);
}

TEST(RenderDocument, FailuresAbortTheOpenJobAndCleanUp) {
  struct Case {
    const char* name;
    void (*setup)(FakeGdiDevice&);
    std::string message;
    // Whether StartDoc succeeded before the failure. Only an open job may be aborted; when
    // StartDoc itself fails there is nothing to abort, but the fonts and the DC must still go.
    bool jobOpened;
  } cases[] = {
      {"EndPage on page 2", [](FakeGdiDevice& d) { d.failEndPageAt = 2; },
       "EndPage failed: fake failure 1", true},
      {"StartPage on page 1", [](FakeGdiDevice& d) { d.failStartPageAt = 1; },
       "StartPage failed: fake failure 1", true},
      {"EndDoc", [](FakeGdiDevice& d) { d.endDocFails = true; }, "EndDoc failed: fake failure 1",
       true},
      {"StartDocW", [](FakeGdiDevice& d) { d.startDocFails = true; },
       R"(StartDocW("Label \"A\"") failed: fake failure 1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGdiDevice dev;
    c.setup(dev);
    // The quotes in the printer name show up escaped in the StartDocW message, which proves that
    // the name is quoted there and not pasted in raw.
    auto r = render(dev, textDoc(80), "Order 1", "Label \"A\"");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(dev.count("AbortDoc"), c.jobOpened ? 1 : 0);
    // The call is recorded even when it fails, so the EndDoc case expects one EndDoc and, after
    // it, one AbortDoc. The other failures must never reach EndDoc.
    EXPECT_EQ(dev.count("EndDoc"), std::string(c.name) == "EndDoc" ? 1 : 0);
    if (c.jobOpened) {
      // The abort comes before fonts and DC are released, and nothing is drawn after it.
      auto abortAt = std::find(dev.calls.begin(), dev.calls.end(), "AbortDoc");
      // Searches from the abort onwards: a page ended after it would mean that the page loop
      // carried on past its error.
      EXPECT_EQ(std::count(abortAt, dev.calls.end(), "EndPage"), 0);
      EXPECT_EQ(dev.calls.end() - abortAt, 2);  // AbortDoc, DeleteDC
    }
    expectCleanedUp(dev);
  }
  // The second EndPage fails, so only page 1 counts as ended although two pages were started.
  FakeGdiDevice two;
  two.failEndPageAt = 2;
  ASSERT_FALSE(render(two, textDoc(80)));
  EXPECT_EQ(two.pagesEnded, 1);
  EXPECT_EQ(two.count("StartPage"), 2);  // page 3 is never started
}

// An empty or blank name gets the default. The trimming serves only that decision, and any other
// name reaches the job with its spaces.
TEST(RenderDocument, DocumentNames) {
  struct Case {
    std::string given;
    std::u16string printed;
  } cases[] = {
      {"", u"Kestrovia Document"},
      {" \t ", u"Kestrovia Document"},
      {" Order 7 ", u" Order 7 "},  // used untrimmed
      {"订单 7", u"订单 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    FakeGdiDevice dev;
    ASSERT_TRUE(render(dev, textDoc(1), c.given));
    EXPECT_EQ(dev.docName, c.printed);
  }
  FakeGdiDevice dev;
  // The explicit length of 3 keeps the NUL inside the string; without it the name would stop at
  // "a" and be accepted. The name is refused after the DC exists but before StartDoc, so the
  // cleanup is still due.
  auto r = render(dev, textDoc(1), std::string("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid argument");
  EXPECT_EQ(dev.count("StartDoc"), 0);
  expectCleanedUp(dev);
}

TEST(RenderDocument, PrinterThatCannotBeOpened) {
  FakeGdiDevice dev;
  dev.createFails = true;
  auto r = render(dev, textDoc(1), "x", "No Such\\Printer");
  ASSERT_FALSE(r);
  // The name holds one backslash and the message shows two, because the name is printed in quoted,
  // escaped form.
  EXPECT_EQ(r.error().message, R"(CreateDCW("No Such\\Printer") failed: fake failure 2)");
  EXPECT_THAT(dev.calls, ::testing::Contains("CreateDC settings"));
  // Creation is tried with the prepared settings first and then with the driver's current ones.
  // The error is reported only after the second attempt fails.
  EXPECT_EQ(dev.calls.back(), "CreateDC current");
  // No DC was obtained, so there is none to delete, and expectCleanedUp does not apply here.
  EXPECT_EQ(dev.count("DeleteDC"), 0);

  FakeGdiDevice nul;
  // A NUL in the printer name is refused before any device call, unlike one in the document name,
  // which is found with the DC already open.
  auto n = render(nul, textDoc(1), "x", std::string("P\0", 2));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "invalid argument");
  EXPECT_TRUE(nul.calls.empty());
}

TEST(RenderDocument, FontsMadeOncePerSpecAndShared) {
  FakeGdiDevice dev;
  gdi::Document d = textDoc(80);
  d.Copies.push_back(d.Copies[0]);  // a second copy asks for the same fonts again
  ASSERT_TRUE(render(dev, d));
  // Body, bold body and footer fonts, whatever the number of pages and copies.
  EXPECT_EQ(dev.fontsMade.size(), 3u);
  // Collects the attributes that tell fonts apart. If this set is as large as the list of fonts
  // made, no two handles were created for the same font.
  std::set<std::tuple<int32_t, int32_t, uint32_t, std::u16string, uint32_t>> distinct;
  for (const auto& [h, p] : dev.fontsMade) {
    distinct.insert({p.height, p.weight, p.underline, p.faceName, p.quality});
    EXPECT_LT(p.height, 0);  // character height without internal leading
    EXPECT_EQ(p.charSet, 1u);
    EXPECT_EQ(p.outPrecision, 4u);
    EXPECT_EQ(p.faceName, u"Segoe UI");
    EXPECT_EQ(p.quality, 3u);  // 203 dpi
  }
  EXPECT_EQ(distinct.size(), dev.fontsMade.size());
  expectCleanedUp(dev);
}

// Covers locale to face, resolution to quality, and the width rules with their fallback. In the
// table, " ZH_tw" needs trimming and lower-casing, "z" is too short to match, and "de-zh" shows
// that only the start of the locale counts.
TEST(FontCache, FacesQualityAndMeasuring) {
  struct Case {
    std::string locale, face;
  } faces[] = {
      {"zh-CN", "Microsoft YaHei UI"},
      {" ZH_tw", "Microsoft YaHei UI"},
      {"ja", "Yu Gothic UI"},
      {"ko-KR", "Malgun Gothic"},
      {"en", "Segoe UI"},
      {"z", "Segoe UI"},
      {"", "Segoe UI"},
      {"de-zh", "Segoe UI"},
  };
  for (const auto& c : faces) EXPECT_EQ(faceForLocale(c.locale), c.face) << c.locale;

  FakeGdiDevice dev;
  // 220 and 221 dpi sit on either side of the limit for non-antialiased output. These caches make
  // no fonts, as fonts are created on first use, so they do not disturb the font counts below.
  for (auto [dpi, quality] : {std::pair{203, 3u}, {220, 3u}, {221, 0u}, {300, 0u}}) {
    gdiFontCache fc(dev, FakeGdiDevice::kDC, "en", dpi);
    EXPECT_EQ(fc.quality(), quality) << dpi;
  }

  gdiFontCache fc(dev, FakeGdiDevice::kDC, "ja", 300);
  gdi::FontSpec mono{.HeightPx = 20, .Mono = true}, plain{.HeightPx = 20};
  // Four characters at half of 20 pixels each give 40.
  EXPECT_EQ(fc.MeasureWidth("abcd", plain), 40);
  EXPECT_EQ(fc.MeasureWidth("", plain), 0);
  // Text with an embedded NUL measures 0, in line with drawing, which skips such text.
  EXPECT_EQ(fc.MeasureWidth(std::string("a\0b", 3), plain), 0);
  EXPECT_EQ(dev.fontsMade.at(fc.Get(mono)).faceName, u"Consolas");
  EXPECT_EQ(dev.fontsMade.at(fc.Get(plain)).faceName, u"Yu Gothic UI");
  // When the system cannot measure: characters (not bytes) times half the height.
  dev.extentFails = true;
  // Three characters times 10 is 30; counting the nine UTF-8 bytes would give 90.
  EXPECT_EQ(fc.MeasureWidth("日本語", plain), 30);
  // Measuring and Get share the cache: the plain font made by the first measurement is the one
  // returned later, so there is one plain and one fixed-pitch font.
  EXPECT_EQ(dev.fontsMade.size(), 2u);
  fc.Close();
  EXPECT_EQ(dev.fontsDeleted.size(), 2u);
}

// Reads a DEVMODE member from the block CreateDC received.
int16_t dm16(const std::vector<uint8_t>& b, size_t off) {
  // Copying the bytes avoids alignment and aliasing trouble in a raw byte block. Nothing checks
  // the range, so off + 2 must lie within the block.
  int16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
uint32_t dmFields(const std::vector<uint8_t>& b) {
  uint32_t v;
  std::memcpy(&v, b.data() + kDmFieldsOffset, 4);
  return v;
}

// The paper is changed only when three things hold: the document is 4x6in, the current width is
// below 1500 tenths of a millimetre, and the driver can set length or width. Portrait is set in
// every case.
TEST(PrepareDevMode, LabelPaperAndPortrait) {
  constexpr uint32_t kAll = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
  struct Case {
    const char* name;
    std::string paper;
    // The settings the driver says it supports; the result must keep these bits and add those it
    // sets.
    uint32_t fields;
    // Current paper width in tenths of a millimetre. 0 means unknown and counts as narrow, 1499 is
    // the widest that still qualifies, and 1500 no longer does.
    int16_t width;
    bool label;
  } cases[] = {
      {"label printer 100 mm", "4x6in", kAll, 1000, true},
      {"width unknown", "4x6in", kDmPaperWidth, 0, true},
      {"only length settable", "4x6in", kDmPaperLength, 1499, true},
      {"A4 office printer", "4x6in", kAll, 2100, false},
      {"exactly 150 mm", "4x6in", kAll, 1500, false},
      {"size not settable", "4x6in", kDmOrientation | kDmPaperSize, 1000, false},
      {"receipt document", "80mm", kAll, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGdiDevice dev;
    dev.driverFields = c.fields;
    dev.driverPaperWidth = c.width;
    // renderDocument normalises the document before it prepares settings; a direct call has to do
    // the same first.
    gdi::Document d = textDoc(1, c.paper).Normalize();
    auto dm = prepareDevMode(dev, u"Label", d);
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm16(*dm, kDmOrientationOffset), 1);
    if (c.label) {
      EXPECT_EQ(dm16(*dm, kDmPaperSizeOffset), 256);
      // Six inches are 152.4 mm, so 1524 tenths; the four inches of width are 101.6 mm, so 1016.
      EXPECT_EQ(dm16(*dm, kDmPaperLengthOffset), 1524);
      EXPECT_EQ(dm16(*dm, kDmPaperWidthOffset), 1016);
      EXPECT_EQ(dmFields(*dm), c.fields | kAll);
    } else {
      EXPECT_EQ(dm16(*dm, kDmPaperSizeOffset), 9);
      EXPECT_EQ(dm16(*dm, kDmPaperLengthOffset), 2970);
      EXPECT_EQ(dm16(*dm, kDmPaperWidthOffset), c.width);
      // Only the orientation bit is added here, so the driver is not told that the paper fields
      // were changed.
      EXPECT_EQ(dmFields(*dm), c.fields | kDmOrientation);
    }
    // The printer handle opened to read the settings is closed by the time the function returns.
    EXPECT_EQ(dev.openPrinters, 0);
  }
}

// None of these failures may stop the print. In the first five no settings come out of the
// preparation; in the last they do, but the DC is refused with them and creation is repeated
// without them.
TEST(PrepareDevMode, UnusableSettingsFallBackToTheDriversCurrentOnes) {
  struct Case {
    const char* name;
    void (*setup)(FakeGdiDevice&);
  } cases[] = {
      {"printer cannot be opened", [](FakeGdiDevice& d) { d.openPrinterFails = true; }},
      {"size below 84", [](FakeGdiDevice& d) { d.devModeSize = 83; }},
      {"size negative", [](FakeGdiDevice& d) { d.devModeSize = -1; }},
      {"settings unreadable", [](FakeGdiDevice& d) { d.readSettingsFails = true; }},
      {"validation fails", [](FakeGdiDevice& d) { d.mergeFails = true; }},
      {"DC refuses the settings", [](FakeGdiDevice& d) { d.createWithSettingsFails = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGdiDevice dev;
    c.setup(dev);
    ASSERT_TRUE(render(dev, textDoc(1)));
    // Stays empty unless a DC was really created with settings, so a refused attempt does not
    // count as use.
    EXPECT_FALSE(dev.devModeUsed);
    EXPECT_EQ(dev.count("CreateDC current"), 1);
    EXPECT_EQ(dev.openPrinters, 0);
    EXPECT_EQ(dev.count("EndDoc"), 1);
  }
  // The counterpart without failures: the settings are accepted at the first attempt, so there is
  // exactly one CreateDC and no fallback.
  FakeGdiDevice ok;
  ASSERT_TRUE(render(ok, textDoc(1)));
  ASSERT_TRUE(ok.devModeUsed);
  EXPECT_EQ(dm16(*ok.devModeUsed, kDmPaperWidthOffset), 1016);
  EXPECT_EQ(ok.count("CreateDC"), 1);
}

TEST(PageMetrics, ResolutionDefaultsAndRollPages) {
  FakeGdiDevice dev;
  // With neither resolution reported, both fall back to 203 dpi.
  dev.caps[0] = 0;
  dev.caps[1] = 0;
  auto m = queryPageMetrics(dev, FakeGdiDevice::kDC, textDoc(1));
  EXPECT_EQ(m.DpiX, 203);
  EXPECT_EQ(m.DpiY, 203);
  // Only the horizontal resolution is known now, and the vertical one takes its value, 300, rather
  // than the 203 default.
  dev.caps[0] = 300;
  EXPECT_EQ(queryPageMetrics(dev, FakeGdiDevice::kDC, textDoc(1)).DpiY, 300);

  // A roll document on a device page longer than 18 inches: one long page, no footers.
  FakeGdiDevice roll;
  // One pixel over 18 inches at 203 dpi: 3654 + 1 = 3655. The roll treatment needs a page strictly
  // longer than that.
  roll.caps[3] = 18 * 203 + 1;
  ASSERT_TRUE(render(roll, textDoc(300, "80mm")));
  EXPECT_EQ(roll.pagesEnded, 1);
  for (const auto& c : roll.calls) EXPECT_THAT(c, ::testing::Not(HasSubstr("Page 1 /")));

  // Exactly 18 inches is not a roll device; a fixed paper height is never continuous.
  for (auto [height, paperMM] : {std::pair{18 * 203, int64_t{0}}, {18 * 203 + 1, int64_t{80}}}) {
    FakeGdiDevice paged;
    // The two cases break one condition each: 3654 pixels is not longer than 18 inches, while 3655
    // is, but the document has a fixed height of 80 mm. Both must split into pages with footers.
    paged.caps[3] = height;
    ASSERT_TRUE(render(paged, textDoc(300, "80mm", paperMM)));
    EXPECT_GE(paged.pagesEnded, 2);
    EXPECT_THAT(paged.calls, ::testing::Contains(HasSubstr("Page 1 / ")));
  }
}

// A horizontal rule at Y 5, so every rectangle drawn for it has its top at 5 and its bottom at 5
// plus the thickness.
gdi::DrawCmd line(int64_t x, int64_t x2, int64_t t, bool dashed) {
  return {.Kind = gdi::DrawCmdKind::Line,
          .X = x,
          .Y = 5,
          .X2 = x2,
          .Y2 = 5,
          .Thickness = t,
          .Dashed = dashed};
}

// Keeps only left and right of each rectangle, in drawing order, as the top and bottom are the
// same for a whole rule.
std::vector<std::pair<int32_t, int32_t>> spans(const FakeGdiDevice& dev) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& r : dev.rects) out.push_back({r.Left, r.Right});
  return out;
}

// A dash is 6 times the thickness and the gap 4 times, and the last dash is cut at the end of the
// rule. With thickness 2 from 0 to 45 the dashes start at 0, 20 and 40, and the third would reach
// 52 but stops at 45. Thickness 0 draws as 1, and a rule of no length draws nothing.
TEST(DrawCommand, Rules) {
  using P = std::pair<int32_t, int32_t>;
  struct Case {
    gdi::DrawCmd cmd;
    std::vector<P> want;
    // Shared bottom edge, exclusive: 5 + 3 = 8 for the solid rule. It is not compared for the
    // empty rule, which has no rectangles.
    int32_t bottom;
  } cases[] = {
      {line(0, 100, 1, true),
       {{0, 6},
        {10, 16},
        {20, 26},
        {30, 36},
        {40, 46},
        {50, 56},
        {60, 66},
        {70, 76},
        {80, 86},
        {90, 96}},
       6},
      {line(0, 95, 1, true),
       {{0, 6},
        {10, 16},
        {20, 26},
        {30, 36},
        {40, 46},
        {50, 56},
        {60, 66},
        {70, 76},
        {80, 86},
        {90, 95}},
       6},
      {line(0, 45, 2, true), {{0, 12}, {20, 32}, {40, 45}}, 7},
      {line(3, 50, 0, true), {{3, 9}, {13, 19}, {23, 29}, {33, 39}, {43, 49}}, 6},
      {line(10, 10, 1, true), {}, 0},
      {line(10, 90, 3, false), {{10, 90}}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cmd.X) + ".." + std::to_string(c.cmd.X2));
    FakeGdiDevice dev;
    gdiFontCache fc(dev, FakeGdiDevice::kDC, "en", 203);
    drawGDICommand(dev, FakeGdiDevice::kDC, fc, FakeGdiDevice::kBrush, c.cmd);
    EXPECT_EQ(spans(dev), c.want);
    for (const auto& r : dev.rects) {
      EXPECT_EQ(r.Top, 5);
      EXPECT_EQ(r.Bottom, c.bottom);
    }
  }
}

// The border lies wholly inside the box. With X 10, W 100 and thickness 2, columns 10 to 109
// belong to the box and 12 to 107 stay unpainted; right and bottom edges are exclusive.
TEST(DrawCommand, BoxesPaintExactlyTheirPixels) {
  FakeGdiDevice dev;
  gdiFontCache fc(dev, FakeGdiDevice::kDC, "en", 203);
  drawGDICommand(
      dev, FakeGdiDevice::kDC, fc, FakeGdiDevice::kBrush,
      {.Kind = gdi::DrawCmdKind::StrokeRect, .X = 10, .Y = 10, .W = 100, .H = 50, .Thickness = 2});
  int painted = 0;
  for (int y = 0; y < FakeGdiDevice::kGrid; ++y) {
    for (int x = 0; x < FakeGdiDevice::kGrid; ++x) {
      const bool inBox = x >= 10 && x < 110 && y >= 10 && y < 60;
      const bool inner = x >= 12 && x < 108 && y >= 12 && y < 58;
      EXPECT_EQ(dev.grid[y][x], inBox && !inner) << x << "," << y;
      painted += dev.grid[y][x];
    }
  }
  // Outer area less inner area: 5000 - 4416 = 584 pixels.
  EXPECT_EQ(painted, 100 * 50 - 96 * 46);

  FakeGdiDevice fillDev;
  gdiFontCache fc2(fillDev, FakeGdiDevice::kDC, "en", 203);
  drawGDICommand(fillDev, FakeGdiDevice::kDC, fc2, FakeGdiDevice::kBrush,
                 {.Kind = gdi::DrawCmdKind::FillRect, .X = 3, .Y = 4, .W = 5, .H = 6});
  // A filled box is a single rectangle, with right 3 + 5 = 8 and bottom 4 + 6 = 10.
  ASSERT_EQ(fillDev.rects.size(), 1u);
  EXPECT_EQ(fillDev.rects[0].Left, 3);
  EXPECT_EQ(fillDev.rects[0].Top, 4);
  EXPECT_EQ(fillDev.rects[0].Right, 8);
  EXPECT_EQ(fillDev.rects[0].Bottom, 10);
}

TEST(DrawCommand, TextAndBitmaps) {
  FakeGdiDevice dev;
  gdiFontCache fc(dev, FakeGdiDevice::kDC, "en", 203);
  auto draw = [&](const gdi::DrawCmd& c) {
    drawGDICommand(dev, FakeGdiDevice::kDC, fc, FakeGdiDevice::kBrush, c);
  };
  gdi::FontSpec f{.HeightPx = 24};
  draw({.Kind = gdi::DrawCmdKind::Text, .X = 4, .Y = 9, .Text = "Thé", .Font = f});
  draw(
      {.Kind = gdi::DrawCmdKind::Text, .X = 1, .Y = 2, .Text = "white", .Font = f, .Invert = true});
  // Empty text and text with an embedded NUL leave no call at all, so just the two draws above
  // appear in the list.
  draw({.Kind = gdi::DrawCmdKind::Text, .Text = "", .Font = f});
  draw({.Kind = gdi::DrawCmdKind::Text, .Text = std::string("a\0b", 3), .Font = f});
  EXPECT_THAT(dev.calls, ElementsAre("TextOut 4,9 Thé", "TextOut 1,2 white"));
  EXPECT_THAT(dev.textColours, ElementsAre(0u, 0xFFFFFFu));
  // Inversion changes the text colour and not the font, so all the draws share one handle.
  EXPECT_EQ(dev.fontsMade.size(), 1u);

  auto bmp = std::make_shared<gdi::BGRBitmap>();
  bmp->Width = 3;
  bmp->Height = 2;
  // Three pixels of three bytes take 9 bytes, padded to 12 because rows of a DIB end on a
  // four-byte boundary. Two rows make the 24 bytes assigned below.
  bmp->Stride = 12;
  bmp->Pixels.assign(24, 0x80);
  dev.calls.clear();
  draw({.Kind = gdi::DrawCmdKind::Bitmap, .X = 7, .Y = 8, .W = 30, .H = 20, .Bitmap = bmp});
  // This and the next two draws must be skipped without a call: zero target width, no bitmap, and
  // a bitmap with no pixels.
  draw({.Kind = gdi::DrawCmdKind::Bitmap, .X = 7, .Y = 8, .W = 0, .H = 20, .Bitmap = bmp});
  draw({.Kind = gdi::DrawCmdKind::Bitmap, .X = 7, .Y = 8, .W = 30, .H = 20});
  draw({.Kind = gdi::DrawCmdKind::Bitmap,
        .X = 7,
        .Y = 8,
        .W = 30,
        .H = 20,
        .Bitmap = std::make_shared<gdi::BGRBitmap>()});
  EXPECT_THAT(dev.calls, ElementsAre("StretchDIBits 7,8 30x20 from 3x2 0 13369376"));
  ASSERT_EQ(dev.bitmaps.size(), 1u);
  const bitmapInfoHeader& h = dev.bitmaps[0];
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 3);
  EXPECT_EQ(h.biHeight, 2);  // positive: bottom-up
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, 0u);
  // Stride times height, 12 x 2, so the row padding is included.
  EXPECT_EQ(h.biSizeImage, 24u);
}

// A fixed-pitch face has no CJK glyphs: those characters are measured and drawn in a face
// that has them (not one that has them only through font links), two columns each, so what
// follows them stays in its column. Other text keeps its one font.
TEST(DrawCommand, WideCharactersOfFixedPitchTextTakeTwoColumnsInAnEastAsianFace) {
  struct Case {
    const char* locale;
    // The face for ordinary text and the face for wide characters within fixed-pitch text. They
    // differ only for "en", whose main face is not an East Asian one, so the wide characters
    // borrow another.
    std::u16string main, wide;
  };
  const Case cases[] = {{"zh", u"Microsoft YaHei UI", u"Microsoft YaHei UI"},
                        {"ja", u"Yu Gothic UI", u"Yu Gothic UI"},
                        {"en", u"Segoe UI", u"Microsoft YaHei UI"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    FakeGdiDevice dev;  // measures half the height per UTF-16 unit, whatever the face
    gdiFontCache fc(dev, FakeGdiDevice::kDC, c.locale, 203);
    const gdi::FontSpec mono{.HeightPx = 20, .Mono = true}, plain{.HeightPx = 20};
    const std::string text = "A\u8ba2\u5355 B1";  // A, two ideographs, " B1"
    // The text splits into runs: "A" is 10, each ideograph fills a cell of 20, and " B1" is 30,
    // which makes 80.
    EXPECT_EQ(fc.MeasureWidth(text, mono), 10 + 20 + 20 + 30);
    // The plain font measures the text as one run of six units at 10 each, without cells.
    EXPECT_EQ(fc.MeasureWidth(text, plain), 60);
    EXPECT_EQ(fc.MeasureWidth("A B1", mono), 40);

    drawGDICommand(dev, FakeGdiDevice::kDC, fc, FakeGdiDevice::kBrush,
                   {.Kind = gdi::DrawCmdKind::Text, .X = 100, .Y = 7, .Text = text, .Font = mono});
    // Each ideograph (10 wide here) centred in its 20-pixel cell.
    EXPECT_THAT(dev.calls, ElementsAre("TextOut 100,7 A", "TextOut 115,7 \u8ba2",
                                       "TextOut 135,7 \u5355", "TextOut 150,7  B1"));
    // The drawn positions follow from the same widths as the measuring. "A" ends at 110, the first
    // cell covers 110 to 130 and its 10-pixel glyph starts 5 in, at 115; the second cell starts at
    // 130, and the rest of the text at 150.
    EXPECT_THAT(dev.textFaces, ElementsAre(u"Consolas", c.wide, c.wide, u"Consolas"));

    // The fake keeps appending to its lists, so they are emptied before the plain text is drawn.
    dev.calls.clear();
    dev.textFaces.clear();
    drawGDICommand(dev, FakeGdiDevice::kDC, fc, FakeGdiDevice::kBrush,
                   {.Kind = gdi::DrawCmdKind::Text, .X = 1, .Y = 2, .Text = text, .Font = plain});
    EXPECT_THAT(dev.calls, ElementsAre("TextOut 1,2 " + text));
    EXPECT_THAT(dev.textFaces, ElementsAre(c.main));
    // Made once each and all released.
    const size_t made = dev.fontsMade.size();
    fc.Close();
    EXPECT_EQ(dev.fontsDeleted.size(), made);
  }
}

TEST(WindowsGDIWriteRaw, BytesPrintAsTextLinesOnALabelPage) {
  FakeGdiDevice dev;
  WindowsGDISpooler out("Label", &dev);
  // The sample mixes a blank line, a bare line feed and a carriage return with line feed, and its
  // last line has no ending.
  ASSERT_TRUE(out.WriteRaw("Order 7", "Kestrovia Cafe\n\n2 x Espresso\r\nTotal 4.40"));
  EXPECT_EQ(dev.docName, u"Order 7");
  // A recorded call holds the position and then the text, so the match is made on the end of the
  // call and leaves the coordinates open. A longer line with the same ending would match too.
  auto printed = [&](const std::string& text) {
    return std::any_of(dev.calls.begin(), dev.calls.end(), [&](const std::string& c) {
      return c.starts_with("TextOut ") && c.ends_with(" " + text);
    });
  };
  EXPECT_TRUE(printed("Kestrovia Cafe"));
  EXPECT_TRUE(printed("Total 4.40"));
  // A 4 x 6 inch document: the label printer is set to 101.6 x 152.4 mm.
  ASSERT_TRUE(dev.devModeUsed);
  EXPECT_EQ(dm16(*dev.devModeUsed, kDmPaperWidthOffset), 1016);
  EXPECT_EQ(dm16(*dev.devModeUsed, kDmPaperLengthOffset), 1524);
  EXPECT_EQ(dev.count("EndDoc"), 1);
  expectCleanedUp(dev);

  FakeGdiDevice untouched;
  WindowsGDISpooler none("Label", &untouched);
  // Empty input is a success and not an error.
  EXPECT_TRUE(none.WriteRaw("Order 8", ""));
  EXPECT_TRUE(untouched.calls.empty()) << "no bytes opens no printer";
}

TEST(RenderDocument, EmptyDocumentPrintsOneBlankPage) {
  FakeGdiDevice dev;
  gdi::Document d;
  d.PaperSize = "80mm";
  // Planning always yields a page per copy, so an empty document still prints one blank page.
  ASSERT_TRUE(render(dev, d));
  EXPECT_EQ(dev.pagesEnded, 1);
  expectCleanedUp(dev);
}

// The pictures fail by time and the text still prints. With a 4-second limit for one picture and 5
// seconds for all, the first uses up 4 seconds and the second gets the remaining one, so the test
// itself takes about 5 seconds.
TEST(RenderDocument, SlowPicturesShareOneDeadlineAndTheRestPrints) {
  // An entry left in the cache could answer without a request and change the request count checked
  // at the end.
  gdi::clearLogoCache();
  net::testing::TestHttpServer server;
  for (const char* path : {"/slow1", "/slow2", "/slow3"}) {
    server.handle(path, [](const net::testing::SeenRequest&) {
      net::testing::Reply r;
      // Far longer than both limits, so it is the deadline that ends each fetch and not the reply.
      r.hold = std::chrono::seconds(20);
      return r;
    });
  }
  gdi::Document d = textDoc(2);
  auto& ops = d.Copies[0].Ops;
  for (const char* path : {"/slow1", "/slow2", "/slow3"}) {
    // Each picture goes in right after the first line, so they stand in reverse order of the list,
    // with "/slow3" first. Calling begin() again each time matters, since an insert can move the
    // elements.
    ops.insert(ops.begin() + 1, gdi::IROp{.Op = "image", .URL = server.url() + path});
  }
  FakeGdiDevice dev;
  auto r = renderDocument(
      dev, "Label", "Order 1", d,
      [](const core::Context& ctx, std::string_view url) { return gdi::FetchLogoDIB(ctx, url); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(dev.count("StretchDIBits"), 0);
  EXPECT_EQ(dev.count("TextOut"), 3);
  EXPECT_EQ(dev.count("EndDoc"), 1);
  // The first picture is cut by its own 4-second limit, the second by the document's
  // 5-second budget; the third is never requested.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace spooler
