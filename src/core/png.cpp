#include "core/png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace core {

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
