// Logo pictures for the "image" operation: fetched over HTTP(S), bounded, decoded (PNG, JPEG,
// GIF first frame), turned into a grey bottom-up 24-bit bitmap the printer driver takes as it
// is, and kept in a small process-wide cache so the logo heading every receipt is downloaded
// once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "gdi/document.h"

namespace gdi {

// Largest body accepted from a logo server.
inline constexpr size_t kLogoMaxBytes = 2 * 1024 * 1024;
// A small compressed file can declare a huge picture; these bounds are checked from the
// header before anything is decoded, so a hostile file cannot make us allocate gigabytes.
inline constexpr int64_t kLogoMaxSide = 8192;
inline constexpr int64_t kLogoMaxPixels = 16 * 1024 * 1024;
// Process-wide cache capacity (first in, first out).
inline constexpr size_t kLogoCacheSize = 16;

// The picture at url (blanks around it ignored; "http://" or "https://" only), from the cache
// or downloaded within 4 seconds and the context. Failures are not cached.
// Errors: "unsupported logo URL", "logo HTTP %d", "logo exceeds 2MB limit", the transport's
// or the decoder's error unchanged.
core::Result<BGRBitmapPtr> FetchLogoDIB(const core::Context& ctx, std::string_view url);

// Decodes a PNG, JPEG or GIF (first frame), recognised by content, into a grey bitmap.
// Pictures beyond kLogoMaxSide / kLogoMaxPixels are refused before decoding.
core::Result<BGRBitmapPtr> DecodeImageToBGR(std::span<const uint8_t> data);

// A decoded picture: Width x Height pixels of straight (not premultiplied) 8-bit red, green,
// blue, alpha, top row first.
struct RGBAImage {
  int64_t Width = 0;
  int64_t Height = 0;
  std::span<const uint8_t> Pixels;  // 4 * Width * Height bytes
};

// Grey levels composited over white, rows bottom-up, each padded to 4 bytes. A picture with
// no pixels gives an empty bitmap (not an error).
BGRBitmapPtr ImageToBGR(const RGBAImage& img);

// Empties the process-wide cache (tests start from a known state).
void clearLogoCache();

}  // namespace gdi
