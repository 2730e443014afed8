// Pictures read by independent barcode readers (zbarimg, ZXingReader; Linux tools).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gdi/builtin_docs.h"
#include "spooler/picture/pictures.h"
#include "tests/support/decoders.h"
#include "tests/support/temp_dir.h"

namespace spooler {
namespace {

using namespace std::string_literals;

std::string save(const testsupport::TempDir& dir, const std::string& name, const Picture& p) {
  const std::string path = dir.path() + "/" + name;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a reader opens it. Binary mode keeps the PNG bytes unchanged.
  std::ofstream(path, std::ios::binary) << p.PNG;
  return path;
}

TEST(PicturePeers, ReceiptCodesScan) {
  // A receipt as the store's plugin sends it: centred Code 128 with its text, then a QR code.
  const std::string url = "https://shop.example/order/10452?key=wc_order_Zq8t";
  // The length counts the three bytes 31 50 30 before the data: 50 characters give 53. The high
  // byte is fixed at zero, so the text may have at most 252.
  const std::string qrLen = std::string(1, char(url.size() + 3)) + "\x00"s;
  // The s suffix keeps the zero bytes inside the literals. The barcode length 0x0b is 11 and
  // includes the "{B" that selects the code set, which the readers do not return.
  const std::string bytes =
      "\x1b@\x1b\x61\x01Order #10452\n\x1dh\x50\x1dH\x02\x1dk\x49\x0b{B#10452-KV\n"s + "\x1d(k"s +
      qrLen + "\x31\x50\x30" + url + "\x1d(k\x03\x00\x31\x51\x30"s + "\n\n\n\x1dV\x42\x00"s;
  testsupport::TempDir dir;
  auto p = DrawReceiptPicture(bytes, {});
  ASSERT_TRUE(p) << p.error().message;
  const std::string png = save(dir, "receipt.png", *p);
  EXPECT_EQ(testsupport::zbarDecode(png, "code128").out, "#10452-KV");
  EXPECT_EQ(testsupport::zxingDecode(png, "Code128").out, "#10452-KV");
  EXPECT_EQ(testsupport::zbarDecode(png, "qrcode").out, url);
  EXPECT_EQ(testsupport::zxingDecode(png, "QRCode").out, url);
}

TEST(PicturePeers, DriverTestPageCodesScan) {
  testsupport::TempDir dir;
  auto pages = DrawDocumentPictures(gdi::BuildLocalTestDocument("Printer", "uid"), nullptr);
  // The size is looked at only when drawing succeeded. The null loader means no picture can be
  // fetched for this page.
  ASSERT_TRUE(pages && pages->size() == 1u);
  const std::string png = save(dir, "page.png", pages->front());
  EXPECT_EQ(testsupport::zbarDecode(png, "code128").out, "KV-1024");
  EXPECT_EQ(testsupport::zxingDecode(png, "QRCode").out, std::string(gdi::kVendorWebAddress));
}

}  // namespace
}  // namespace spooler
