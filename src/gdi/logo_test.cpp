/*
 * Builds small pictures in memory with the stb writer and by hand-assembled PNG chunks, then
 * checks the three steps of the logo path: pixel conversion, bounded decoding, and download with
 * caching. The decoder tests alter or hand-build bytes so that one chosen check must fire, and
 * compare its message. The download tests run against a loopback server that counts requests,
 * which is how they tell a cache hit from a second download. The cache is shared by the whole
 * process, so the download fixture clears it around each test.
 */
#include "gdi/logo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/test_http_server.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace gdi {
namespace {

using Bytes = std::vector<uint8_t>;

// Callback for the stb writers, whose opaque context is the Bytes to fill. It appends and never
// overwrites, because a writer may deliver one picture in several pieces.
void appendTo(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  auto* p = static_cast<uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// A PNG of w x h RGBA pixels, all of one colour.
Bytes solidPNG(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
  Bytes out;
  stbi_write_png_to_func(appendTo, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// The CRC that ends a PNG chunk, computed bit by bit without a table. The expression 0u - (c & 1u)
// is all ones when the low bit is set and zero otherwise, so the constant is mixed in only for a
// set bit, without a branch.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Most significant byte first, as PNG stores its integers: 0x01020304 is appended as 01 02 03 04.
void putU32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Frames data as a PNG chunk, 12 bytes longer than the data itself: 4 for the length, 4 for the
// type and 4 for the CRC. The length counts the data alone, while the CRC covers type and data,
// which is why those two are joined in body first.
Bytes chunk(const char type[4], const Bytes& data) {
  Bytes c;
  putU32(c, uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  c.insert(c.end(), body.begin(), body.end());
  putU32(c, crc32(body.data(), body.size()));
  return c;
}

// A valid PNG of exactly total bytes: a red 2x2 picture with an ancillary padding chunk that
// decoders skip.
Bytes pngOfSize(size_t total) {
  Bytes png = solidPNG(2, 2, 255, 0, 0);
  // The 12 is the framing that chunk() adds around the padding. The total must be at least the
  // plain picture's size plus 12, or this unsigned subtraction wraps round to a huge number.
  const size_t pad = total - png.size() - 12;
  // IHDR has to stay the first chunk, so the padding goes in right behind it: 8 signature bytes
  // plus 25 for IHDR (13 of data, 12 of framing) make 33.
  Bytes padded(png.begin(), png.begin() + 33);  // signature + IHDR
  Bytes c = chunk("kvPd", Bytes(pad, 0));
  padded.insert(padded.end(), c.begin(), c.end());
  padded.insert(padded.end(), png.begin() + 33, png.end());
  return padded;
}

// Only a header: a picture declaring w x h pixels, as a decompression bomb starts.
Bytes declaredPNG(uint32_t w, uint32_t h) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  putU32(ihdr, w);
  putU32(ihdr, h);
  // Bit depth 8 and colour type 6 (RGBA), then the default compression, filter and no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  // The chunks are complete and the IDAT is not empty, so pngChunksFit lets the file through and
  // the declared size is what gets judged.
  for (const Bytes& c :
       {chunk("IHDR", ihdr), chunk("IDAT", Bytes{0x78, 0x9C, 0x03, 0x00}), chunk("IEND", {})}) {
    png.insert(png.end(), c.begin(), c.end());
  }
  return png;
}

// 2x1 animated GIF: a black first frame, then a white one.
const Bytes kTwoFrameGIF = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45,
    0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x04, 0x0a, 0x00, 0x21, 0xf9, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x80, 0xff,
    0xff, 0xff, 0x00, 0x00, 0x00, 0x02, 0x02, 0x04, 0x0a, 0x00, 0x3b};

// Reads the first of the pixel's three bytes, which is enough because ImageToBGR writes the same
// grey to all three. Rows are stored bottom-up: in a picture 2 high, y = 0 is stored row 1.
uint8_t greyOf(const BGRBitmap& b, int64_t x, int64_t y) {  // y counted from the top
  return b.Pixels[size_t((b.Height - 1 - y) * b.Stride + 3 * x)];
}

// The weighted sum is cut, not rounded: red gives 299 * 255 / 1000 = 76.245, so 76.
// Half-transparent black gets 255 * (255 - 128) / 255 = 127 from the white behind it. At alpha 0
// the colour drops out entirely, so transparent red is as white as transparent black.
TEST(ImageToBGR, GreyLevelsOverWhite) {
  struct Case {
    const char* name;
    uint8_t r, g, b, a, grey;
  } cases[] = {
      {"red", 255, 0, 0, 255, 76},
      {"green", 0, 255, 0, 255, 149},
      {"blue", 0, 0, 255, 255, 29},
      {"white", 255, 255, 255, 255, 255},
      {"black", 0, 0, 0, 255, 0},
      {"transparent", 0, 0, 0, 0, 255},
      {"transparent red", 255, 0, 0, 0, 255},
      {"half black", 0, 0, 0, 128, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t px[4] = {c.r, c.g, c.b, c.a};
    auto bmp = ImageToBGR(RGBAImage{1, 1, px});
    // One pixel takes 3 bytes and its row is padded to 4. This is an ASSERT because the lines
    // below index all four bytes.
    ASSERT_EQ(bmp->Pixels.size(), 4u);
    EXPECT_EQ(bmp->Pixels[0], c.grey);
    EXPECT_EQ(bmp->Pixels[1], c.grey);
    EXPECT_EQ(bmp->Pixels[2], c.grey);
    EXPECT_EQ(bmp->Pixels[3], 0);  // row padding
  }
}

// Covers each padding length from 0 to 3 bytes: width 4 needs exactly 12 bytes and gets none,
// width 5 needs 15 and gets one, widths 2 and 1 get two and one, and width 3 gets three.
TEST(ImageToBGR, StridesPaddingAndBottomUpRows) {
  for (auto [w, stride] : {std::pair{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}}) {
    SCOPED_TRACE(w);
    // Top row black, bottom row white.
    std::vector<uint8_t> px;
    for (int i = 0; i < w; ++i) px.insert(px.end(), {0, 0, 0, 255});
    for (int i = 0; i < w; ++i) px.insert(px.end(), {255, 255, 255, 255});
    auto bmp = ImageToBGR(RGBAImage{w, 2, px});
    EXPECT_EQ(bmp->Width, w);
    EXPECT_EQ(bmp->Height, 2);
    EXPECT_EQ(bmp->Stride, stride);
    ASSERT_EQ(bmp->Pixels.size(), size_t(2 * stride));
    for (int row = 0; row < 2; ++row) {
      const uint8_t want = row == 0 ? 255 : 0;  // stored row 0 is the picture's last row
      for (int i = 0; i < 3 * w; ++i) EXPECT_EQ(bmp->Pixels[row * stride + i], want);
      for (int i = 3 * w; i < stride; ++i) EXPECT_EQ(bmp->Pixels[row * stride + i], 0);
    }
  }
  // A zero width returns before any field is set or any pixel is read, so the height of 5 does not
  // reach the result and the empty span is harmless.
  auto empty = ImageToBGR(RGBAImage{0, 5, {}});
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->Stride, 0);
  EXPECT_TRUE(empty->Pixels.empty());
}

TEST(DecodeImageToBGR, RecognisesFormatsByContent) {
  const std::vector<uint8_t> rgb = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  // BMP is written only to be refused: the decoder is built with PNG, JPEG and GIF support alone.
  Bytes jpeg, bmp;
  stbi_write_jpg_to_func(appendTo, &jpeg, 2, 2, 3, rgb.data(), 95);
  stbi_write_bmp_to_func(appendTo, &bmp, 2, 2, 3, rgb.data());

  auto png = DecodeImageToBGR(solidPNG(3, 2, 0, 255, 0));
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ((*png)->Width, 3);
  // Column 2, row 1 is the last pixel of the 3x2 picture, so a wrong stride or row order in the
  // bitmap would show here.
  EXPECT_EQ(greyOf(**png, 2, 1), 149);

  auto jpg = DecodeImageToBGR(jpeg);
  ASSERT_TRUE(jpg) << jpg.error().message;
  EXPECT_NEAR(greyOf(**jpg, 0, 0), 29, 6);  // lossy

  auto gif = DecodeImageToBGR(kTwoFrameGIF);
  ASSERT_TRUE(gif) << gif.error().message;
  EXPECT_EQ((*gif)->Width, 2);
  EXPECT_EQ(greyOf(**gif, 0, 0), 0);  // the first frame, not the white second one
  EXPECT_EQ(greyOf(**gif, 1, 0), 0);

  const Bytes whole = solidPNG(4, 4, 1, 2, 3);
  // 33 bytes are signature and IHDR, which leaves 7 of the next chunk. That is less than the
  // 8-byte chunk header pngChunksFit needs, so its walk ends without an error and the refusal
  // comes from the decoder.
  const Bytes cut(whole.begin(), whole.begin() + 40);
  for (const Bytes& bad : {bmp, Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, cut}) {
    auto r = DecodeImageToBGR(bad);
    EXPECT_FALSE(r) << "decoded " << bad.size() << " bytes";
  }
}

TEST(DecodeImageToBGR, RefusesHugePicturesFromTheHeader) {
  // Beyond what the decoder's own header check accepts.
  EXPECT_FALSE(DecodeImageToBGR(declaredPNG(100000, 100000)));
  // Each declares more pixels than a logo may have; decoding them would allocate first.
  for (auto [w, h] : {std::pair{12000u, 12000u}, {8193u, 1u}, {1u, 8193u}, {4097u, 4097u}}) {
    // The cases separate the two bounds: 8193x1 and 1x8193 break only the side limit, while
    // 4097x4097 keeps its sides within 8192 but has 16785409 pixels, more than the 16777216
    // allowed.
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto r = DecodeImageToBGR(declaredPNG(w, h));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("exceeds the logo size limit"), std::string::npos)
        << r.error().message;
  }
  // At the bound the header passes and only the (here missing) data decides.
  auto r = DecodeImageToBGR(declaredPNG(4096, 4096));
  // 4096 * 4096 is exactly kLogoMaxPixels and the comparison is strict, so the size is accepted.
  // The load still fails, with a message other than the limit's.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("exceeds the logo size limit"), std::string::npos);
}

TEST(DecodeImageToBGR, RefusesInputsTheDecoderMishandles) {
  // A JPEG Huffman table of 257 codes: the decoder would write past its table.
  Bytes dht = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x00};
  // After the table's id byte come 16 counts, one per code length: fourteen zeros, then 255 and 2,
  // which add up to 257. The declared length 0x0114 is 276, that is 2 for itself, 17 for id and
  // counts, and 257 for the symbols.
  for (int i = 0; i < 14; ++i) dht.push_back(0);
  dht.insert(dht.end(), {255, 2});
  dht.insert(dht.end(), 257, 0);
  dht.insert(dht.end(), {0xFF, 0xD9});
  // A PNG whose first IDAT is empty: copied through a null buffer.
  Bytes png = solidPNG(1, 1, 0, 0, 0);
  const Bytes emptyIDAT = chunk("IDAT", {});
  // The empty chunk lands ahead of the real IDAT. Behind it, the same chunk would pass, since
  // pngChunksFit refuses an empty one only while no picture data has been seen.
  png.insert(png.begin() + 33, emptyIDAT.begin(), emptyIDAT.end());
  // Found by fuzzing (fuzz/seeds/image/regress-idat-claims-2gib.png): a 179-byte logo whose
  // last IDAT chunk claims 0x4040001C bytes; the decoder reserved them before reading.
  const Bytes claims2GiB = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x10, 0x02, 0x00, 0x00, 0x00, 0x84,
      0xc4, 0x8e, 0xec, 0x00, 0x00, 0x00, 0x04, 0x67, 0x41, 0x4d, 0x41, 0x00, 0x00, 0xb1, 0x8f,
      0x0b, 0xfc, 0x61, 0x05, 0x00, 0x00, 0x00, 0x20, 0x63, 0x48, 0x52, 0x4d, 0x00, 0x00, 0x7a,
      0x26, 0x00, 0x00, 0x80, 0x84, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x00, 0x80, 0xe8, 0x00, 0x00,
      0x75, 0x30, 0x00, 0x00, 0xea, 0x60, 0x00, 0x00, 0x3a, 0x98, 0x00, 0x00, 0xe9, 0x96, 0x9c,
      0xba, 0x51, 0x3c, 0x00, 0x00, 0x00, 0x06, 0x43, 0x67, 0x42, 0x49, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0x09, 0x58, 0xf7, 0xdc, 0x00, 0x00, 0x00, 0x07, 0x74, 0x49, 0x4d, 0x45, 0xc3,
      0xea, 0x0c, 0x2c, 0x02, 0x1a, 0x26, 0x00, 0x24, 0x14, 0xc5, 0x00, 0x00, 0x00, 0x1c, 0x49,
      0x44, 0x41, 0x54, 0x08, 0xd8, 0xf5, 0x47, 0x49, 0x46, 0x3a, 0x39, 0x0a, 0x6c, 0x60, 0x60,
      0x60, 0x68, 0xc0, 0x2d, 0xcd, 0xc0, 0xc0, 0xc0, 0x80, 0xdb, 0x04, 0x00, 0x25, 0x3c, 0x05,
      0x00, 0x00, 0x24, 0x14, 0xc5, 0x40, 0x40, 0x00, 0x1c, 0x49, 0x44, 0x41, 0x54, 0x08,
  };
  // A chunk before the picture data that claims more than the file holds.
  Bytes longText = solidPNG(1, 1, 0, 0, 0);
  const Bytes text = chunk("tEXt", Bytes(10, 'a'));
  longText.insert(longText.begin() + 33, text.begin(), text.end());
  // Offset 33 is where the inserted chunk begins, and its length is big-endian, so the fourth byte
  // is the low one and the value goes from 10 to 200.
  longText[33 + 3] = 200;  // the length field's low byte: 200 bytes of text in a 90-byte file
  struct Case {
    const char* name;
    Bytes data;
    std::string error;
  } cases[] = {
      {"oversized Huffman table", dht, "image: bad DHT header"},
      {"empty first IDAT", png, "image: empty IDAT"},
      {"IDAT claiming 1 GiB more than the file", claims2GiB, "image: truncated"},
      {"text chunk longer than the file", longText, "image: truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeImageToBGR(c.data);
    ASSERT_FALSE(r);
    // The whole message is compared because it names the check that fired; a refusal by stb_image
    // itself would carry the decoder's own reason instead.
    EXPECT_EQ(r.error().message, c.error);
  }
}

// The loopback picture server: named pictures are a blue 2x1 image.
class LogoServer {
 public:
  LogoServer() {
    // Makes a handler that gives the same answer to every request. Status and body are captured by
    // value, because the handlers are called long after this constructor's locals are gone.
    auto fixed = [](int status, Bytes body) {
      return [status, body](const net::testing::SeenRequest&) {
        net::testing::Reply r;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        // A type that says nothing about pictures: FetchLogoDIB does not consult it, and the
        // format is recognised from the bytes.
        r.contentType = "application/octet-stream";
        return r;
      };
    };
    srv_.handle("/missing", fixed(404, {}));
    srv_.handle("/empty", fixed(204, {}));
    srv_.handle("/exact", fixed(200, pngOfSize(kLogoMaxBytes)));
    srv_.handle("/over", fixed(200, pngOfSize(kLogoMaxBytes + 1)));
    const Bytes blue = solidPNG(2, 1, 0, 0, 255);
    for (std::string p : {"/logo.png", "/cancelled"}) srv_.handle(p, fixed(200, blue));
    // Seventeen addresses, one more than kLogoCacheSize, so that fetching them all forces one
    // eviction.
    for (int i = 0; i < 17; ++i) srv_.handle("/p" + std::to_string(i), fixed(200, blue));
    // Fails with 500 until a test clears failFlaky. The handler holds this, so the LogoServer must
    // stay where it was constructed.
    srv_.handle("/flaky", [this, ok = fixed(200, blue)](const net::testing::SeenRequest& q) {
      if (!failFlaky) return ok(q);
      net::testing::Reply r;
      r.status = 500;
      return r;
    });
  }
  std::string url(const std::string& path) const { return srv_.url() + path; }
  // Counts requests whose target equals the path exactly. A fetch answered from the cache leaves
  // the number unchanged.
  int hits(const std::string& path) const {
    int n = 0;
    for (const auto& r : srv_.requests()) n += r.target == path;
    return n;
  }
  std::string agent() const {
    auto reqs = srv_.requests();
    return reqs.empty() ? "" : reqs.back().header("User-Agent").value_or("");
  }
  std::atomic<bool> failFlaky{true};

 private:
  // Declared after failFlaky and therefore destroyed before it, so the flag still exists for as
  // long as the server holds the handler that reads it.
  net::testing::TestHttpServer srv_;
};

class FetchLogo : public ::testing::Test {
 protected:
  void SetUp() override { clearLogoCache(); }
  void TearDown() override { clearLogoCache(); }
  LogoServer server;
  core::Context ctx = core::Context::background();
};

TEST_F(FetchLogo, RefusesOtherAddressesWithoutNetwork) {
  for (std::string u : {"", "   ", "HTTPS://127.0.0.1/a.png", "/logo.png", "ftp://127.0.0.1/a",
                        "Http://127.0.0.1/a", "file:///etc/passwd"}) {
    SCOPED_TRACE(u);
    auto r = FetchLogoDIB(ctx, u);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unsupported logo URL");
  }
}

// The address is trimmed before it becomes the cache key, so both spellings meet in one entry and
// the second call makes no request.
TEST_F(FetchLogo, BlanksAroundTheAddressShareOneCacheEntry) {
  auto a = FetchLogoDIB(ctx, "  " + server.url("/logo.png") + " \t");
  ASSERT_TRUE(a) << a.error().message;
  auto b = FetchLogoDIB(ctx, "\n" + server.url("/logo.png"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(server.hits("/logo.png"), 1);
  EXPECT_EQ(a->get(), b->get());  // the very same shared bitmap
  EXPECT_EQ((*a)->Width, 2);
  EXPECT_EQ(greyOf(**a, 0, 0), 29);
  EXPECT_EQ(server.agent(), "Kestrovia-Local-Agent/1.1");
}

TEST_F(FetchLogo, StatusAndSizeRules) {
  auto missing = FetchLogoDIB(ctx, server.url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "logo HTTP 404");

  auto empty = FetchLogoDIB(ctx, server.url("/empty"));
  ASSERT_FALSE(empty);  // 204 is a success status, but there is no picture to decode
  EXPECT_NE(empty.error().message.find("image"), std::string::npos) << empty.error().message;

  // The client is allowed to read one byte more than the limit, so a body of exactly 2 MiB arrives
  // whole and passes; the next size up is refused.
  auto exact = FetchLogoDIB(ctx, server.url("/exact"));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ((*exact)->Width, 2);
  EXPECT_EQ(greyOf(**exact, 1, 1), 76);

  auto over = FetchLogoDIB(ctx, server.url("/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "logo exceeds 2MB limit");
}

TEST_F(FetchLogo, FailuresAreNotCached) {
  ASSERT_FALSE(FetchLogoDIB(ctx, server.url("/flaky")));
  server.failFlaky = false;
  auto r = FetchLogoDIB(ctx, server.url("/flaky"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(FetchLogoDIB(ctx, server.url("/flaky")));
  // The 500 and the first success each reached the server. The third call was answered from the
  // cache, so the count stays at 2.
  EXPECT_EQ(server.hits("/flaky"), 2);
}

TEST_F(FetchLogo, SeventeenthAddressPushesOutTheFirst) {
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(FetchLogoDIB(ctx, server.url("/p" + std::to_string(i))));
  }
  // Hits do not refresh an entry: /p1 stays cached, /p0 was pushed out.
  ASSERT_TRUE(FetchLogoDIB(ctx, server.url("/p1")));
  EXPECT_EQ(server.hits("/p1"), 1);
  // This download puts /p0 back as the newest entry and in turn pushes out /p1, so the check on
  // /p1 has to come before it.
  ASSERT_TRUE(FetchLogoDIB(ctx, server.url("/p0")));
  EXPECT_EQ(server.hits("/p0"), 2);
}

TEST_F(FetchLogo, EndedContextIsReturnedUnchanged) {
  auto [c, cancel] = core::withCancel(ctx);
  // Cancelled before the fetch starts. The address is valid and not cached, so the call gets as
  // far as the client, which must give up without sending anything.
  cancel();
  auto r = FetchLogoDIB(c, server.url("/cancelled"));
  ASSERT_FALSE(r);
  EXPECT_EQ(server.hits("/cancelled"), 0);
}

}  // namespace
}  // namespace gdi
