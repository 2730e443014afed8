// Build-time tool: writes the application icon, drawn by the same code the agent runs, as an
// .ico file (16, 32, 48 and 64 px as 32-bit bitmaps, 256 px as PNG, the form Windows' own
// icons use) or one size as PNG (for checking the executable's icon against the drawing).
//   icogen ico <out.ico>
//   icogen png <size> <out.png>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "icon/icon.h"

namespace {

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// BITMAPINFOHEADER (height doubled: colour rows then the AND mask), bottom-up BGRA rows, and
// a 1-bit AND mask that is opaque where alpha is non-zero.
std::string bitmapEntry(int size) {
  icon::RGBAImage img = icon::renderIconRGBA(size);
  std::string out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(size * 2));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, 0);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int row = size - 1; row >= 0; --row)
    for (int col = 0; col < size; ++col) {
      const char* p = &img.pixels[(static_cast<size_t>(row) * size + col) * 4];
      out += p[2];
      out += p[1];
      out += p[0];
      out += p[3];
    }
  int maskStride = ((size + 31) / 32) * 4;
  for (int row = size - 1; row >= 0; --row) {
    std::string line(static_cast<size_t>(maskStride), '\0');
    for (int col = 0; col < size; ++col) {
      unsigned char a =
          static_cast<unsigned char>(img.pixels[(static_cast<size_t>(row) * size + col) * 4 + 3]);
      if (a == 0) line[col / 8] = static_cast<char>(line[col / 8] | (0x80 >> (col % 8)));
    }
    out += line;
  }
  return out;
}

std::string icoFile() {
  const int sizes[] = {16, 32, 48, 64, 256};
  std::vector<std::string> images;
  for (int s : sizes) images.push_back(s == 256 ? icon::RenderIconPNG(s) : bitmapEntry(s));
  std::string out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    int s = sizes[i];
    out += static_cast<char>(s >= 256 ? 0 : s);  // 0 means 256
    out += static_cast<char>(s >= 256 ? 0 : s);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& img : images) out += img;
  return out;
}

bool writeFile(const char* path, const std::string& data) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string data;
  const char* out = nullptr;
  if (mode == "ico" && argc == 3) {
    data = icoFile();
    out = argv[2];
  } else if (mode == "png" && argc == 4) {
    data = icon::RenderIconPNG(std::atoi(argv[2]));
    out = argv[3];
  } else {
    std::fputs("usage: icogen ico <out.ico> | icogen png <size> <out.png>\n", stderr);
    return 2;
  }
  if (data.empty() || !writeFile(out, data)) {
    std::fprintf(stderr, "icogen: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
