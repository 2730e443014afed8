#include "gdi/logo.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/text.h"
#include "net/http_client.h"

// Only the three formats a logo may come in: fewer decoders, less attack surface, and a BMP or
// PSD is refused like any other unknown format. Static, so no other decoder copy clashes.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
// Zeroed allocations: a JPEG scan that uses a Huffman table it never defined then finds an
// empty table instead of reading through uninitialised offsets (stb_image 2.27). Functions, not
// expressions in the macros: the decoder's own C casts of what they return then stay in its
// header, where they draw no warning.
namespace {
void* stbZeroedAlloc(size_t size) {
  return std::calloc(1, size ? size : 1);
}
void* stbRealloc(void* p, size_t size) {
  return std::realloc(p, size ? size : 1);
}
}  // namespace
#define STBI_MALLOC stbZeroedAlloc
#define STBI_REALLOC stbRealloc
#define STBI_FREE std::free
#include "stb/stb_image.h"

namespace gdi {
namespace {

constexpr const char* kUserAgent = "Kestrovia-Local-Agent/1.1";
constexpr std::chrono::milliseconds kLogoTimeout{4000};

struct LogoCache {
  std::shared_mutex mu;
  std::map<std::string, BGRBitmapPtr, std::less<>> byURL;
  std::deque<std::string> order;  // insertion order, oldest first
};

LogoCache& cache() {
  static LogoCache c;
  return c;
}

net::HttpClient& logoClient() {
  static net::HttpClientPtr client = net::newPlatformClient();
  return *client;
}

// The system's stb_image (2.27) writes past its Huffman tables when a JPEG declares more than
// 256 codes in one table. Every table the decoder can read follows an FF C4 marker, so each
// FF C4 in the file is checked the way the decoder would read it (bytes past the end read as
// 0). A stray FF C4 inside other binary data can refuse an odd file; a logo loses nothing.
bool jpegHuffmanTablesFit(std::span<const uint8_t> d) {
  const size_t n = d.size();
  if (n < 2 || d[0] != 0xFF) return true;  // only a JPEG starts with a marker
  auto at = [&](size_t i) -> size_t { return i < n ? d[i] : 0; };
  for (size_t o = 0; o + 1 < n; ++o) {
    if (d[o] != 0xFF || d[o + 1] != 0xC4) continue;
    int64_t left = int64_t(at(o + 2) << 8 | at(o + 3)) - 2;
    size_t p = o + 4;
    while (left > 0 && p < n) {
      size_t codes = 0;
      for (size_t k = 1; k <= 16; ++k) codes += at(p + k);
      if (codes > 256) return false;
      p += 17 + codes;
      left -= int64_t(17 + codes);
    }
  }
  return true;
}

// Checks the PNG chunk sequence (length, type, data, CRC) the way the decoder walks it, before
// it does: the decoder grows its buffer for picture data by each IDAT chunk's declared length
// before reading it, so a 179-byte file claiming a 2 GiB chunk reserved 2 GiB. A chunk longer
// than the bytes left is refused as truncated. stb_image also copies a zero-length IDAT that
// comes before any picture data through a null buffer (harmless, but undefined behaviour):
// such a file holds no picture data yet and is refused too.
core::Result<void> pngChunksFit(std::span<const uint8_t> d) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 8 || !std::equal(kSig, kSig + 8, d.begin())) return {};
  bool seenData = false;
  for (size_t p = 8; p + 8 <= d.size();) {
    const uint32_t len =
        uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | d[p + 3];
    const bool idat = std::equal(d.begin() + p + 4, d.begin() + p + 8, "IDAT");
    if (idat && len == 0 && !seenData) return core::fail("image: empty IDAT");
    seenData = seenData || idat;
    if (len > d.size() - p - 8) return core::fail("image: truncated");
    if (std::equal(d.begin() + p + 4, d.begin() + p + 8, "IEND")) break;
    p += 12 + size_t(len);
  }
  return {};
}

}  // namespace

BGRBitmapPtr ImageToBGR(const RGBAImage& img) {
  auto out = std::make_shared<BGRBitmap>();
  const int64_t w = img.Width, h = img.Height;
  if (w <= 0 || h <= 0) return out;
  const int64_t stride = 4 * ((3 * w + 3) / 4);
  out->Width = w;
  out->Height = h;
  out->Stride = stride;
  out->Pixels.assign(static_cast<size_t>(stride * h), 0);
  const uint8_t* src = img.Pixels.data();
  for (int64_t i = 0; i < h; ++i) {
    uint8_t* dst = out->Pixels.data() + (h - 1 - i) * stride;
    for (int64_t j = 0; j < w; ++j, src += 4) {
      const uint32_t a = src[3];
      // The 16-bit premultiplied form (as image libraries report colours), high byte kept.
      auto pre = [a](uint32_t c) { return ((c * 0x101u) * a / 0xFFu) >> 8; };
      uint32_t r = pre(src[0]), g = pre(src[1]), b = pre(src[2]);
      if (a != 255) {
        r = (r * a + 255 * (255 - a)) / 255;
        g = (g * a + 255 * (255 - a)) / 255;
        b = (b * a + 255 * (255 - a)) / 255;
      }
      const auto grey = static_cast<uint8_t>((299 * r + 587 * g + 114 * b) / 1000);
      dst[3 * j] = dst[3 * j + 1] = dst[3 * j + 2] = grey;
    }
  }
  return out;
}

core::Result<BGRBitmapPtr> DecodeImageToBGR(std::span<const uint8_t> data) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return core::fail("image: too large to decode");
  }
  const int len = static_cast<int>(data.size());
  // Before the decoder reads any header: its header reader builds the tables too.
  if (!jpegHuffmanTablesFit(data)) return core::fail("image: bad DHT header");
  if (auto fits = pngChunksFit(data); !fits) return core::fail(fits.error());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data.data(), len, &w, &h, &comp)) {
    return core::fail(std::string("image: ") + stbi_failure_reason());
  }
  if (w > kLogoMaxSide || h > kLogoMaxSide || int64_t{w} * h > kLogoMaxPixels) {
    return core::fail("image: " + core::itoa(w) + "x" + core::itoa(h) +
                      " pixels exceeds the logo size limit");
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> px(
      stbi_load_from_memory(data.data(), len, &w, &h, &comp, 4), stbi_image_free);
  if (!px) return core::fail(std::string("image: ") + stbi_failure_reason());
  const size_t n = size_t(w) * size_t(h) * 4;
  return ImageToBGR(RGBAImage{w, h, std::span<const uint8_t>(px.get(), n)});
}

core::Result<BGRBitmapPtr> FetchLogoDIB(const core::Context& ctx, std::string_view rawURL) {
  const std::string url = core::trimCopy(rawURL);
  if (!core::startsWith(url, "http://") && !core::startsWith(url, "https://")) {
    return core::fail("unsupported logo URL");
  }
  {
    std::shared_lock lock(cache().mu);
    if (auto it = cache().byURL.find(url); it != cache().byURL.end()) return it->second;
  }
  if (auto ok = net::validateURL(url); !ok) return core::fail(ok.error());

  net::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back({"User-Agent", kUserAgent});
  req.timeout = kLogoTimeout;
  // One byte past the limit tells a body of exactly 2 MiB from a larger one.
  req.bodyLimit = kLogoMaxBytes + 1;
  auto resp = logoClient().send(ctx, req);
  if (!resp) return core::fail(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    return core::fail("logo HTTP " + core::itoa(resp->status));
  }
  if (resp->bodyError) return core::fail(*resp->bodyError);
  if (resp->truncated || resp->body.size() > kLogoMaxBytes) {
    return core::fail("logo exceeds 2MB limit");
  }
  auto bmp = DecodeImageToBGR(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(resp->body.data()), resp->body.size()));
  if (!bmp) return core::fail(bmp.error());

  std::unique_lock lock(cache().mu);
  auto& c = cache();
  // Two documents may download the same logo at once; the first to finish wins.
  if (auto it = c.byURL.find(url); it != c.byURL.end()) return *bmp;
  c.byURL.emplace(url, *bmp);
  c.order.push_back(url);
  if (c.order.size() > kLogoCacheSize) {
    c.byURL.erase(c.order.front());
    c.order.pop_front();
  }
  return *bmp;
}

void clearLogoCache() {
  std::unique_lock lock(cache().mu);
  cache().byURL.clear();
  cache().order.clear();
}

}  // namespace gdi
