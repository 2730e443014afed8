// Our symbols checked from outside: rendered to PNG and read back by two independent
// decoders (zbar, ZXing), and QR matrices compared module for module with two independent
// encoders, Nayuki's qrcodegen and libqrencode, forced to the same choices (byte mode, mask 0)
// for every version 1-40 at every level. Linux only.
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
#include "tests/support/qrencode_mask.h"
#include "tests/support/temp_dir.h"

namespace gdi {
namespace {

// A tracking link of 150 characters: longer than the 106 bytes the encoder once cut to.
const std::string kTrackingLink =
    "https://track.example-carrier.com/parcel/status?id=JJD0099887766554433&postcode=80331"
    "&lang=de&ref=order-10452&utm_source=receipt&utm_medium=print&k=Zq8t";

// One text payload shared by the Code 128 and QR tests. The name goes into SCOPED_TRACE, so a
// failure inside a loop says which case caused it.
struct SymbolCase {
  const char* name;
  std::string text;
};

// The lengths sit on QR version boundaries at level M: 14 bytes fill version 1 and 15 need version
// 2, 62 fill version 4 and 63 need version 5. The table is built on the first call and lives until
// exit, so the returned reference stays valid.
const std::vector<SymbolCase>& symbolCases() {
  // In the UTF-8 text the literal is split after \xac because a hex escape takes every hex digit
  // that follows, and the "12" of the price would become part of it.
  static const std::vector<SymbolCase> cases = {
      {"empty", ""},
      {"one byte", "7"},
      {"14 bytes", testsupport::sampleSymbolText(14)},
      {"15 bytes", testsupport::sampleSymbolText(15)},
      {"62 bytes", testsupport::sampleSymbolText(62)},
      {"63 bytes", testsupport::sampleSymbolText(63)},
      {"106 bytes", testsupport::sampleSymbolText(106)},
      {"200 bytes", testsupport::sampleSymbolText(200)},
      {"150-character tracking link", kTrackingLink},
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
  // The cast comes before the multiplication, so the product is computed in size_t rather than
  // int. Every pixel starts at 255, white, and only fill() darkens any.
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 255) {}
  // Nothing is clipped: the rectangle must lie inside the image. Both renderers ensure this by
  // sizing the image from the symbol before drawing.
  void fill(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) pixels[static_cast<size_t>(r) * width + c] = 0;
  }
  // One channel with a row stride of width bytes. False means that either the encoding or the
  // write failed; the tests assert on it, since a decoder would have no image to read.
  bool save(const std::string& path) const {
    std::string png = core::encodePNG(width, height, 1, pixels.data(), width);
    return !png.empty() && core::os::writeFilePrivate(path, png).has_value();
  }
};

// Total already includes both quiet zones and X counts from the leading one, so only a vertical
// margin is added. One character gives 11 + 55 = 66 modules, an image 198 pixels wide and 90 + 2 *
// 20 = 130 high.
Image renderCode128(const Code128Symbol& sym) {
  const int m = 3, barHeight = 90, margin = 20;
  Image img(sym.Total * m, barHeight + 2 * margin);
  for (const auto& run : sym.Runs)
    if (run.Black) img.fill(run.X * m, margin, run.Width * m, barHeight);
  return img;
}

// Unlike Code128Symbol, the matrix has no quiet zone, so four light modules are added on each
// side. A version 1 symbol of 21 modules becomes (21 + 8) * 6 = 174 pixels square.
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
  EXPECT_EQ(r.status, 0) << "zbarimg could not decode " << png;
  return r.out;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure the
// output is still returned, and the caller's comparison runs on it.
std::string zxingDecodeBytes(const std::string& png, const char* format) {
  CommandResult r = testsupport::zxingDecode(png, format);
  EXPECT_EQ(r.status, 0) << "ZXingReader failed on " << png;
  return r.out;
}

// Repeats the encoder's documented filter independently. The UTF-8 case loses its multi-byte
// characters but keeps the spaces around them, giving "Caf Mller 12,50  #4711" with two spaces
// before the #.
std::string code128Expected(const std::string& text) {
  std::string kept;
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 32 && static_cast<unsigned char>(ch) <= 126) kept += ch;
  return kept.empty() ? "0" : kept;
}

// Byte mode keeps every byte, so only the empty text reads back as something else.
std::string qrExpected(const std::string& text) {
  return text.empty() ? "0" : text;
}

// On an encoding error this records a failure and returns a matrix of side 0, which
// differingModules() then reports as a complete mismatch.
QRMatrix encoded(const std::string& text, QRLevel level = QRLevel::M) {
  auto m = EncodeQR(text, level);
  EXPECT_TRUE(m) << m.error().what();
  return m ? *m : QRMatrix{};
}

TEST(BarcodePeers, Code128ReadsBackWithZbarAndZXing) {
  testsupport::TempDir dir;
  int i = 0;
  for (const auto& c : symbolCases()) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.path() + "/code128-" + std::to_string(i++) + ".png";
    ASSERT_TRUE(renderCode128(EncodeCode128B(c.text)).save(png));
    const std::string expected = code128Expected(c.text);
    EXPECT_EQ(zbarDecode(png, "code128"), expected);
    EXPECT_EQ(zxingDecodeBytes(png, "Code128"), expected);
  }
}

// Beyond what a Code 128 symbol of sensible width holds.
const std::vector<SymbolCase>& longQRCases() {
  // 2331 bytes is the full capacity of version 40 at level M, the default level of encoded(); one
  // byte more would be an error.
  static const std::vector<SymbolCase> cases = {
      {"1000 bytes", testsupport::sampleSymbolText(1000)},
      {"2331 bytes: version 40", testsupport::sampleSymbolText(2331)},
  };
  return cases;
}

TEST(BarcodePeers, QRReadsBackWithZbarAndZXing) {
  testsupport::TempDir dir;
  int i = 0;
  // A copy, because the shared table is const and the long cases are for QR only.
  std::vector<SymbolCase> cases = symbolCases();
  cases.insert(cases.end(), longQRCases().begin(), longQRCases().end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.path() + "/qr-" + std::to_string(i++) + ".png";
    ASSERT_TRUE(renderQR(encoded(c.text)).save(png));
    const std::string expected = qrExpected(c.text);
    EXPECT_EQ(zbarDecode(png, "qrcode"), expected);
    EXPECT_EQ(zxingDecodeBytes(png, "QRCode"), expected);
    // ZXing also names the error-correction level it read from the format information.
    CommandResult details = runCommand("ZXingReader -format QRCode '" + png + "'");
    EXPECT_THAT(details.out, ::testing::ContainsRegex("EC Level: +M\n"));
  }
}

// The read-back test above covers level M only; this one takes the same text through all four
// levels and checks that each is the level ZXing reports.
TEST(BarcodePeers, QRLevelsReadBackAsChosen) {
  testsupport::TempDir dir;
  const std::string text = kTrackingLink;
  for (QRLevel level : {QRLevel::L, QRLevel::M, QRLevel::Q, QRLevel::H}) {
    const std::string name(qrLevelName(level));
    SCOPED_TRACE(name);
    const std::string png = dir.path() + "/qr-" + name + ".png";
    ASSERT_TRUE(renderQR(encoded(text, level)).save(png));
    EXPECT_EQ(zbarDecode(png, "qrcode"), text);
    CommandResult details = runCommand("ZXingReader -format QRCode '" + png + "'");
    EXPECT_THAT(details.out, ::testing::ContainsRegex("EC Level: +" + name + "\n"));
  }
}

// Counts modules that differ; dark is called as (row, column). A size mismatch returns side *
// side, 441 for a version 1 reference, which fails the comparison with 0 and avoids indexing past
// the smaller matrix.
int differingModules(const QRMatrix& ours, int side, const auto& dark) {
  if (static_cast<int>(ours.size()) != side) return side * side;
  int differing = 0;
  for (int r = 0; r < side; ++r)
    for (int col = 0; col < side; ++col)
      if ((ours[r][col] != 0) != dark(r, col)) ++differing;
  return differing;
}

// Per version and level: data that fills the version, bytes of every value (so each bit of
// the stream is exercised), and a length just past the previous version, so our choice of
// version is checked too.
std::vector<std::string> versionTexts(int version, QRLevel level) {
  const size_t full = static_cast<size_t>(qrVersion(version, level).ByteCapacity);
  // At level M, version 2 gets 14 + 1 = 15 bytes, the shortest text that no longer fits version 1.
  const size_t past = version == 1 ? 1 : qrVersion(version - 1, level).ByteCapacity + 1;
  std::string bytes(full, '\0');
  // 151 is odd, so the sequence 7, 158, 53, ... visits all 256 byte values before repeating.
  // Versions holding fewer than 256 bytes get that many distinct values.
  for (size_t i = 0; i < full; ++i) bytes[i] = static_cast<char>((i * 151 + 7) & 0xFF);
  return {bytes, testsupport::sampleSymbolText(past)};
}

TEST(BarcodePeers, QRMatchesNayukiAtEveryVersionAndLevel) {
  const std::pair<QRLevel, qrcodegen::QrCode::Ecc> levels[] = {
      {QRLevel::L, qrcodegen::QrCode::Ecc::LOW},
      {QRLevel::M, qrcodegen::QrCode::Ecc::MEDIUM},
      {QRLevel::Q, qrcodegen::QrCode::Ecc::QUARTILE},
      {QRLevel::H, qrcodegen::QrCode::Ecc::HIGH}};
  for (auto [level, ecc] : levels) {
    for (int version = 1; version <= kQRMaxVersion; ++version) {
      for (const std::string& text : versionTexts(version, level)) {
        SCOPED_TRACE(std::to_string(version) + std::string(qrLevelName(level)) + " " +
                     std::to_string(text.size()) + " bytes");
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // Equal minimum and maximum pin the peer's version, while our encoder picks its own, so a
        // wrong choice shows up as a size mismatch. The final false stops the library from raising
        // the error-correction level when there is room.
        auto ref = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, ecc,
                                                     version, version, 0, false);
        ASSERT_EQ(ref.getMask(), 0);
        // getModule takes x before y, hence the swapped arguments.
        EXPECT_EQ(differingModules(encoded(text, level), ref.getSize(),
                                   [&](int r, int c) { return ref.getModule(c, r); }),
                  0);
      }
    }
  }
  // The other cases of the read-back table, at the version both choose.
  for (const auto& c : symbolCases()) {
    SCOPED_TRACE(c.name);
    // The peer is given the "0" that our encoder substitutes for an empty text; an empty segment
    // would produce a different symbol.
    const std::string data = qrExpected(c.text);
    std::vector<uint8_t> bytes(data.begin(), data.end());
    auto ref = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)},
                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, 0, false);
    EXPECT_EQ(differingModules(encoded(c.text), ref.getSize(),
                               [&](int r, int col) { return ref.getModule(col, r); }),
              0)
        << "version " << ref.getVersion();
  }
}

TEST(BarcodePeers, QRMatchesLibqrencodeAtEveryVersionAndLevel) {
  const std::pair<QRLevel, QRecLevel> levels[] = {{QRLevel::L, QR_ECLEVEL_L},
                                                  {QRLevel::M, QR_ECLEVEL_M},
                                                  {QRLevel::Q, QR_ECLEVEL_Q},
                                                  {QRLevel::H, QR_ECLEVEL_H}};
  for (auto [level, ecl] : levels) {
    for (int version = 1; version <= kQRMaxVersion; ++version) {
      for (const std::string& text : versionTexts(version, level)) {
        SCOPED_TRACE(std::to_string(version) + std::string(qrLevelName(level)) + " " +
                     std::to_string(text.size()) + " bytes");
        // The version and level are fixed here and the mask in QRcode_encodeMask below, so the
        // library has no choice left that could differ from ours.
        QRinput* input = QRinput_new2(version, ecl);
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(QRinput_append(input, QR_MODE_8, static_cast<int>(text.size()),
                                 reinterpret_cast<const unsigned char*>(text.data())),
                  0);
        QRcode* ref = QRcode_encodeMask(input, 0);
        // The finished symbol does not depend on the input, which is freed before the null check
        // so that it is released on that path too.
        QRinput_free(input);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->version, version);
        const int side = ref->width;
        // The lowest bit of each byte is the module's colour and the higher bits describe its
        // role, so they are masked off. EXPECT lets a mismatch continue to the QRcode_free below.
        EXPECT_EQ(
            differingModules(encoded(text, level), side,
                             [&](int r, int c) { return (ref->data[r * side + c] & 1) != 0; }),
            0);
        QRcode_free(ref);
      }
    }
  }
}

}  // namespace
}  // namespace gdi
