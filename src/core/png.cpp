#include "core/png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace core {

namespace {
// The fastest deflate stb offers, and one row filter (Paeth) instead of trying all five per
// row: the icon is drawn per request and the pictures are drawings with few colours, where
// this costs a few per cent of size and saves most of the encoding time.
const bool kFastSettings =
    (stbi_write_png_compression_level = 5, stbi_write_force_png_filter = 4, true);
}  // namespace

std::string encodePNG(int width, int height, int channels, const void* pixels, int stride) {
  std::string out;
  int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int len) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(len));
      },
      &out, width, height, channels, pixels, stride);
  if (!ok) out.clear();
  return out;
}

}  // namespace core
