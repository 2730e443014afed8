// Our symbols checked from outside: rendered to PNG and read back by two independent
// decoders (zbar, ZXing), and QR matrices compared module for module with Nayuki's encoder
// forced to the same choices (byte mode, level M, mask 0, versions 1-6). Linux only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <qrcodegen/qrcodegen.hpp>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/png.h"
#include "gdi/barcode.h"
#include "tests/support/decoders.h"
#include "tests/support/temp_dir.h"

namespace gdi {
namespace {

// One input for both symbologies. The name only labels failures; the text goes to the encoders
// raw, before bytes are dropped or cut.
struct SymbolCase {
  const char* name;
  std::string text;
};

const std::vector<SymbolCase>& symbolCases() {
  // The lengths sit on version edges: 14 bytes still fit version 1 and 15 need version 2, 62 fit
  // version 4 and 63 need version 5, 106 is the limit and 200 is cut. The UTF-8 literal is split
  // before "12,50" because a hex escape would otherwise swallow the digits after it.
  static const std::vector<SymbolCase> cases = {
      {"empty", ""},
      {"one byte", "7"},
      {"14 bytes", testsupport::sampleSymbolText(14)},
      {"15 bytes", testsupport::sampleSymbolText(15)},
      {"62 bytes", testsupport::sampleSymbolText(62)},
      {"63 bytes", testsupport::sampleSymbolText(63)},
      {"106 bytes", testsupport::sampleSymbolText(106)},
      {"200 bytes", testsupport::sampleSymbolText(200)},
      {"UTF-8 text",
       "Caf\xc3\xa9 M\xc3\xbcller \xe2\x82\xac"
       "12,50 \xe6\xb3\xa8\xe6\x96\x87 #4711"},
      {"every printable ASCII byte", testsupport::printableAscii()},
  };
  return cases;
}

// 8-bit grey PNG, black on white.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  // Starts all white (255). The cast comes before the multiplication so that the product is
  // computed in size_t.
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 255) {}
  // Paints a black rectangle without clipping, so the caller must keep it inside the image.
  void fill(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) pixels[static_cast<size_t>(r) * width + c] = 0;
  }
  bool save(const std::string& path) const {
    std::string png = core::encodePNG(width, height, 1, pixels.data(), width);
    return !png.empty() && core::os::writeFilePrivate(path, png).has_value();
  }
};

// Total and run.X already count the quiet zones, so only a vertical margin is added. "ABC" has 88
// modules and gives an image of 264 x 130 pixels.
Image renderCode128(const Code128Symbol& sym) {
  const int m = 3, barHeight = 90, margin = 20;
  Image img(sym.Total * m, barHeight + 2 * margin);
  for (const auto& run : sym.Runs)
    if (run.Black) img.fill(run.X * m, margin, run.Width * m, barHeight);
  return img;
}

// The matrix carries no quiet zone, so four light modules are added on each side: version 1
// becomes (21 + 8) * 6 = 174 pixels square.
Image renderQR(const QRMatrix& matrix) {
  const int q = 6, quiet = 4;
  const int n = static_cast<int>(matrix.size());
  Image img((n + 2 * quiet) * q, (n + 2 * quiet) * q);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (matrix[r][c]) img.fill((c + quiet) * q, (r + quiet) * q, q, q);
  return img;
}

using testsupport::CommandResult;
using testsupport::runCommand;

// A decoder that fails to read the symbol fails the test.
std::string zbarDecode(const std::string& png, const char* symbology) {
  CommandResult r = testsupport::zbarDecode(png, symbology);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_EQ(r.status, 0) << "zbarimg could not decode " << png;
  return r.out;
}

std::string zxingDecodeBytes(const std::string& png, const char* format) {
  CommandResult r = testsupport::zxingDecode(png, format);
  EXPECT_EQ(r.status, 0) << "ZXingReader failed on " << png;
  return r.out;
}

// Repeats the encoder's filter independently. The UTF-8 case reads back as "Caf Mller 12,50
// #4711", with two blanks where the two CJK characters stood between them.
std::string code128Expected(const std::string& text) {
  std::string kept;
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 32 && static_cast<unsigned char>(ch) <= 126) kept += ch;
  return kept.empty() ? "0" : kept;
}

std::string qrExpected(const std::string& text) {
  if (text.empty()) return "0";
  return text.substr(0, kQRMaxBytes);
}

TEST(BarcodePeers, Code128ReadsBackWithZbarAndZXing) {
  testsupport::TempDir dir;
  int i = 0;
  for (const auto& c : symbolCases()) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.path() + "/code128-" + std::to_string(i++) + ".png";
    // Stops the test here if no file was written, so the decoders never run on a missing image.
    ASSERT_TRUE(renderCode128(EncodeCode128B(c.text)).save(png));
    const std::string expected = code128Expected(c.text);
    EXPECT_EQ(zbarDecode(png, "code128"), expected);
    EXPECT_EQ(zxingDecodeBytes(png, "Code128"), expected);
  }
}

TEST(BarcodePeers, QRReadsBackWithZbarAndZXing) {
  testsupport::TempDir dir;
  int i = 0;
  for (const auto& c : symbolCases()) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.path() + "/qr-" + std::to_string(i++) + ".png";
    ASSERT_TRUE(renderQR(EncodeQR(c.text)).save(png));
    const std::string expected = qrExpected(c.text);
    EXPECT_EQ(zbarDecode(png, "qrcode"), expected);
    EXPECT_EQ(zxingDecodeBytes(png, "QRCode"), expected);
    // ZXing also names the error-correction level it read from the format information.
    CommandResult details = runCommand("ZXingReader -format QRCode '" + png + "'");
    EXPECT_THAT(details.out, ::testing::ContainsRegex("EC Level: +M\n"));
  }
}

TEST(BarcodePeers, QRMatchesNayukiModuleForModule) {
  for (const auto& c : symbolCases()) {
    SCOPED_TRACE(c.name);
    const std::string data = qrExpected(c.text);
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // Versions 1 to 6, mask 0, and false to switch off the library's level boost. With the boost
    // on, a short text such as "7" would be raised above level M and no longer be comparable.
    auto ref = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)},
                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 6, 0, false);
    ASSERT_EQ(ref.getMask(), 0);
    auto ours = EncodeQR(c.text);
    // Must hold before the loops, which index our matrix up to the reference's size.
    ASSERT_EQ(static_cast<int>(ours.size()), ref.getSize());
    // Counts mismatches to report one number instead of up to 1681 separate failures in version 6.
    // The reference takes (x, y), so its column comes first, while ours is indexed row first.
    int differing = 0;
    for (int r = 0; r < ref.getSize(); ++r)
      for (int col = 0; col < ref.getSize(); ++col)
        if (ours[r][col] != ref.getModule(col, r)) ++differing;
    EXPECT_EQ(differing, 0) << "version " << ref.getVersion();
  }
}

}  // namespace
}  // namespace gdi
