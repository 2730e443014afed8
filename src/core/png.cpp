#include "core/png.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace core {

namespace {

void putBE32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

void putChunk(std::string& out, const char type[4], const unsigned char* data, size_t size) {
  putBE32(out, static_cast<std::uint32_t>(size));
  const size_t start = out.size();
  out.append(type, 4);
  if (size > 0) out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), 4 + uInt(size));
  putBE32(out, static_cast<std::uint32_t>(crc));
}

// The rows as PNG stores them before compression: each row led by its filter type, here
// "sub" (each byte less the same channel of the pixel to its left). One cheap filter for
// every row instead of trying all five: the icon is drawn per request and the pictures right
// after each job, and for drawings and gradients it costs a few per cent of size.
std::vector<unsigned char> filterRows(int width, int height, int channels,
                                      const unsigned char* pixels, int stride) {
  const size_t row = static_cast<size_t>(width) * channels;
  std::vector<unsigned char> out((row + 1) * static_cast<size_t>(height));
  unsigned char* o = out.data();
  for (int y = 0; y < height; ++y) {
    const unsigned char* r = pixels + static_cast<size_t>(y) * stride;
    *o++ = 1;
    std::memcpy(o, r, static_cast<size_t>(channels));
    for (size_t i = static_cast<size_t>(channels); i < row; ++i)
      o[i] = static_cast<unsigned char>(r[i] - r[i - channels]);
    o += row;
  }
  return out;
}

}  // namespace

std::string encodePNG(int width, int height, int channels, const void* pixels, int stride) {
  static const unsigned char kColourType[5] = {0, 0, 4, 2, 6};
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || stride < width * channels)
    return {};
  const std::vector<unsigned char> raw =
      filterRows(width, height, channels, static_cast<const unsigned char*>(pixels), stride);

  // The fastest deflate level: the pictures are drawings with long plain runs, which it
  // packs nearly as well as the slower levels at a fraction of the time.
  if (raw.size() > 0xFFFFFFFFu) return {};  // one deflate call takes at most 4 GiB
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return {};
  std::vector<unsigned char> packed(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t packedSize = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};

  std::string out("\x89PNG\r\n\x1a\n", 8);
  unsigned char header[13];
  const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per channel
  header[9] = kColourType[channels];
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  putChunk(out, "IHDR", header, sizeof header);
  putChunk(out, "IDAT", packed.data(), packedSize);
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace core
