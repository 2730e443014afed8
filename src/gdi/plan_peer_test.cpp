// Planned symbols checked from outside: pages from the planner are rasterised to PNG and read
// back by two independent decoders (zbar, ZXing). Linux only: the decoders are Linux tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "gdi/barcode.h"
#include "gdi/builtin_docs.h"
#include "gdi/layout.h"
#include "tests/support/decoders.h"
#include "tests/support/fixed_width_measurer.h"
#include "tests/support/raster.h"
#include "tests/support/temp_dir.h"

namespace gdi {
namespace {

using testsupport::CommandResult;
using testsupport::runCommand;

// What a scanner must read: the planner trims the value, then the encoders apply their rules.
std::string code128Expected(std::string_view value) {
  std::string kept;
  // Trimming comes first, so blanks laid bare by a dropped byte stay: "Café € 12,50 中文 #4711"
  // becomes "Caf", two blanks, "12,50", two blanks, "#4711".
  for (char ch : core::trim(value))
    if (static_cast<unsigned char>(ch) >= 32 && static_cast<unsigned char>(ch) <= 126) kept += ch;
  // A value such as "中文" loses all six of its bytes here, and the symbol is then expected to read
  // "0".
  return kept.empty() ? "0" : kept;
}

// No byte is filtered out, so UTF-8 text must come back from a QR code unchanged apart from the
// trimmed ends.
std::string qrExpected(std::string_view value) {
  return std::string(core::trim(value));
}

// A4 at 300 dpi: the widest symbols (200 bytes of Code 128, 2255 modules) still fit.
constexpr PageMetrics kA4At300{.DpiX = 300, .DpiY = 300, .WidthPx = 2480, .HeightPx = 700};

std::vector<Page> planOne(const IROp& op, const PageMetrics& m) {
  Document d;
  d.PaperSize = "a4";
  d.Copies = {{.Ops = {op}}};
  FixedWidthMeasurer measurer(12);
  return PlanDocument(m, measurer, {}, d);
}

std::string savePage(const testsupport::TempDir& dir, const std::string& name, const Page& page,
                     const PageMetrics& m) {
  // The name becomes the file name, so callers sharing a directory must pass distinct names or a
  // later page replaces an earlier one.
  std::string path = dir.path() + "/" + name + ".png";
  // ASSERT_TRUE needs a function returning void, so a failed write is only recorded here and the
  // caller still gets the path.
  EXPECT_TRUE(testsupport::writePNG(
      testsupport::rasterizePage(page, static_cast<int>(m.WidthPx), static_cast<int>(m.HeightPx)),
      path));
  return path;
}

TEST(PlannedSymbols, ReadBackWithZbarAndZXing) {
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"one byte", "7"},
      {"14 bytes", testsupport::sampleSymbolText(14)},
      {"15 bytes", testsupport::sampleSymbolText(15)},
      {"62 bytes", testsupport::sampleSymbolText(62)},
      {"63 bytes", testsupport::sampleSymbolText(63)},
      {"106 bytes", testsupport::sampleSymbolText(106)},
      {"200 bytes", testsupport::sampleSymbolText(200)},
      {"UTF-8 text", "Caf\xC3\xA9 \xE2\x82\xAC 12,50 \xE4\xB8\xAD\xE6\x96\x87 #4711"},
      {"only non-ASCII", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"every printable ASCII byte", testsupport::printableAscii()},
  };
  // One counter numbers both kinds of symbol across all cases (bar0, qr1, bar2, qr3), which keeps
  // the file names unique and lets a failure message point to one picture.
  testsupport::TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* align : {"center", "right"}) {
      auto bar =
          planOne({.Op = "barcode", .Align = align, .Value = c.value, .Caption = "cap"}, kA4At300);
      // Fatal, because bar[0] below would be out of range on an empty plan; a failure ends the
      // whole test, not just this case.
      ASSERT_EQ(bar.size(), 1u);
      std::string png = savePage(dir, "bar" + std::to_string(i++), bar[0], kA4At300);
      CommandResult z = testsupport::zbarDecode(png, "code128");
      EXPECT_EQ(z.status, 0) << "zbar found no Code 128 in " << png;
      EXPECT_EQ(z.out, code128Expected(c.value));
      CommandResult x = testsupport::zxingDecode(png, "Code128");
      EXPECT_EQ(x.status, 0) << "ZXing found no Code 128 in " << png;
      EXPECT_EQ(x.out, code128Expected(c.value));

      auto qr = planOne({.Op = "qr", .Align = align, .Value = c.value, .Caption = "cap"}, kA4At300);
      ASSERT_EQ(qr.size(), 1u);
      png = savePage(dir, "qr" + std::to_string(i++), qr[0], kA4At300);
      z = testsupport::zbarDecode(png, "qrcode");
      EXPECT_EQ(z.status, 0) << "zbar found no QR code in " << png;
      EXPECT_EQ(z.out, qrExpected(c.value));
      x = testsupport::zxingDecode(png, "QRCode");
      EXPECT_EQ(x.status, 0) << "ZXing found no QR code in " << png;
      EXPECT_EQ(x.out, qrExpected(c.value));
    }
  }
}

TEST(PlannedSymbols, EmptyValuesDrawNoSymbol) {
  testsupport::TempDir dir;
  for (const char* op : {"barcode", "qr"}) {
    SCOPED_TRACE(op);
    // The value is not empty but trims to nothing, and no caption is set, so even the page's
    // command list must be empty. This differs from "only non-ASCII" above, where text survives
    // the trim and a barcode reading "0" is drawn.
    auto pages = planOne({.Op = op, .Value = " \t "}, kA4At300);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].Commands.empty());
    std::string png = savePage(dir, op, pages[0], kA4At300);
    // No symbology is named, so a symbol of another kind would be noticed too.
    CommandResult z = runCommand("zbarimg -q --raw '" + png + "'");
    EXPECT_NE(z.status, 0);
    EXPECT_EQ(z.out, "");
  }
}

// The driver test page, planned for label printers of both usual resolutions: every page is
// rasterised and scanned, and the order barcode and the vendor QR code are both found.
TEST(PlannedSymbols, TestDocumentScansAtLabelResolutions) {
  for (int dpi : {203, 300}) {
    SCOPED_TRACE(dpi);
    // A label of 4 by 6 inches: 812 x 1218 pixels at 203 dpi, 1200 x 1800 at 300.
    PageMetrics m{.DpiX = dpi, .DpiY = dpi, .WidthPx = 4 * dpi, .HeightPx = 6 * dpi};
    FixedWidthMeasurer measurer(dpi / 20);
    auto pages = PlanDocument(m, measurer, {}, BuildLocalTestDocument("Label", "uid-1"));
    testsupport::TempDir dir;
    // Multisets ignore the order of finding but count repeats, so a symbol drawn twice fails the
    // comparison as surely as a missing one.
    std::multiset<std::string> zbarFound, zxingFound;
    for (size_t p = 0; p < pages.size(); ++p) {
      std::string png = savePage(dir, "page" + std::to_string(p), pages[p], m);
      // Without --raw, zbarimg puts the symbol type before the data, one symbol per line, which
      // the loop below splits.
      CommandResult z = runCommand("zbarimg -q '" + png + "'");
      size_t pos = 0;
      while (pos < z.out.size()) {
        size_t nl = z.out.find('\n', pos);
        // On a last line without a newline nl is npos; the count is then huge and substr stops at
        // the end of the text.
        zbarFound.insert(z.out.substr(pos, nl - pos));
        pos = nl == std::string::npos ? z.out.size() : nl + 1;
      }
      for (const char* format : {"Code128", "QRCode"}) {
        CommandResult x = testsupport::zxingDecode(png, format);
        // A page need not hold both formats, so a failed decode is no error here; a symbol found
        // on no page shows up in the final comparison.
        if (x.status == 0) zxingFound.insert(std::string(format) + ":" + x.out);
      }
    }
    const std::string qr(kVendorWebAddress);
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(zbarFound, (std::multiset<std::string>{"CODE-128:KV-1024", "QR-Code:" + qr}));
    EXPECT_EQ(zxingFound, (std::multiset<std::string>{"Code128:KV-1024", "QRCode:" + qr}));
  }
}

// Pins down the pixel rules of the rasteriser that the scans above depend on, by probing both
// sides of each edge.
TEST(RasterHelper, DrawsLikeTheRenderer) {
  auto bitmap = std::make_shared<BGRBitmap>();
  bitmap->Width = 1;
  bitmap->Height = 2;
  // One pixel takes 3 bytes, padded to 4, so the fourth and eighth bytes below are padding.
  bitmap->Stride = 4;
  bitmap->Pixels = {255, 255, 255, 0, 0, 0, 0, 0};  // bottom row white, top row black
  Page page{
      .Commands = {
          {.Kind = DrawCmdKind::StrokeRect, .X = 10, .Y = 10, .W = 100, .H = 50, .Thickness = 2},
          {.Kind = DrawCmdKind::Line,
           .X = 0,
           .Y = 70,
           .X2 = 95,
           .Y2 = 70,
           .Thickness = 1,
           .Dashed = true},
          {.Kind = DrawCmdKind::Bitmap, .X = 200, .Y = 0, .W = 4, .H = 4, .Bitmap = bitmap},
      }};
  auto img = testsupport::rasterizePage(page, 220, 80);
  EXPECT_EQ(img.at(10, 10), 0);
  EXPECT_EQ(img.at(11, 30), 0);
  EXPECT_EQ(img.at(12, 30), 255);  // inside the 2-pixel border
  // The last pixel inside: 10 + 100 - 1 across and 10 + 50 - 1 down.
  EXPECT_EQ(img.at(109, 59), 0);
  EXPECT_EQ(img.at(110, 59), 255);  // right edge exclusive
  EXPECT_EQ(img.at(5, 70), 0);
  EXPECT_EQ(img.at(6, 70), 255);  // 6 on, 4 off
  // Dashes repeat every 10 pixels, so the tenth starts at 90; uncut it would cover 90 to 95.
  EXPECT_EQ(img.at(90, 70), 0);
  EXPECT_EQ(img.at(95, 70), 255);  // the last dash is cut at X2
  // Stretched to 4 x 4, each source row fills two device rows: 0 and 1 black, 2 and 3 white.
  EXPECT_EQ(img.at(201, 1), 0);    // top picture row black
  EXPECT_EQ(img.at(201, 3), 255);
}

}  // namespace
}  // namespace gdi
