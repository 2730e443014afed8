#include "icon/icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"

namespace icon {
namespace {

using icon::Color;

struct Decoded {
  int width = 0, height = 0;
  std::string rgba;
};

// Reads the PNG back with a decoder that shares no code with the writer.
Decoded decodePNG(const std::string& png) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> data(
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                            static_cast<int>(png.size()), &w, &h, &channels, 4),
      stbi_image_free);
  if (!data) return {};
  return {w, h,
          std::string(reinterpret_cast<char*>(data.get()), static_cast<std::size_t>(w) * h * 4)};
}

Color pixelAt(const Decoded& img, int col, int row) {
  const auto* p = reinterpret_cast<const unsigned char*>(&img.rgba[(row * img.width + col) * 4]);
  return {p[0], p[1], p[2], p[3]};
}

std::string show(Color c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", c.r, c.g, c.b, c.a);
  return text;
}

TEST(RenderIconPNG, SmallSizesFallBackTo32) {
  struct Case {
    int requested, expected;
  };
  for (Case c :
       {Case{0, 32}, Case{8, 32}, Case{-5, 32}, Case{15, 32}, Case{16, 16}, Case{48, 48}}) {
    const Decoded img = decodePNG(RenderIconPNG(c.requested));
    EXPECT_EQ(img.width, c.expected) << "size " << c.requested;
    EXPECT_EQ(img.height, c.expected) << "size " << c.requested;
  }
}

TEST(RenderIconPNG, KnownPixels) {
  struct Case {
    int size, col, row;
    Color want;
    const char* what;
  };
  const Case cases[] = {
      {64, 0, 0, {0, 0, 0, 0}, "corner outside the badge"},
      {64, 45, 26, {16, 185, 129, 255}, "status light"},
      {64, 32, 30, {30, 41, 59, 255}, "paper slot"},
      {64, 30, 37, {37, 99, 235, 255}, "first receipt line"},
      {64, 32, 58, {33, 58, 144, 255}, "gradient below the receipt"},
      // Half of the 16 samples fall inside the badge: alpha 127.5 rounds up.
      {48, 24, 1, {107, 173, 245, 128}, "badge edge, half covered"},
  };
  for (const Case& c : cases) {
    const Decoded img = decodePNG(RenderIconPNG(c.size));
    ASSERT_EQ(img.width, c.size);
    EXPECT_EQ(show(pixelAt(img, c.col, c.row)), show(c.want))
        << c.what << " at " << c.col << "," << c.row << " of " << c.size;
  }
}

TEST(RenderIconPNG, PNGCarriesExactlyTheRenderedPixels) {
  const Decoded img = decodePNG(RenderIconPNG(64));
  EXPECT_EQ(img.rgba, icon::renderIconRGBA(64).pixels);
}

// Every pixel the plain way: 16 samples through sampleLogoPixel, averaged by their alpha. The
// renderer's shortcuts (whole areas, terms shared between samples) must give the same bytes.
std::string sampledEverywhere(int size) {
  std::string pixels(static_cast<std::size_t>(size) * size * 4, '\0');
  const double inv = 1.0 / size;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      double sr = 0, sg = 0, sb = 0, sw = 0;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          const Color s =
              sampleLogoPixel(inv * (c + (l + 0.5) * 0.25) * 64, (r + (k + 0.5) * 0.25) * inv * 64);
          const double w = s.a / 255.0;
          sr += w * s.r;
          sg += w * s.g;
          sb += w * s.b;
          sw += w;
        }
      }
      if (sw / 16 <= 0.001) continue;
      char* p = &pixels[(static_cast<std::size_t>(r) * size + c) * 4];
      p[0] = static_cast<char>(clampByte(sr / sw));
      p[1] = static_cast<char>(clampByte(sg / sw));
      p[2] = static_cast<char>(clampByte(sb / sw));
      p[3] = static_cast<char>(clampByte(sw / 16 * 255));
    }
  }
  return pixels;
}

TEST(RenderIconRGBA, ShortcutsGiveTheBytesOfSamplingEveryPoint) {
  for (int size : {16, 24, 32, 48, 64, 100, 256}) {
    const std::string want = sampledEverywhere(size);
    const std::string got = renderIconRGBA(size).pixels;
    ASSERT_EQ(got.size(), want.size()) << size;
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    if (diff.first == got.end()) continue;
    const auto at = static_cast<int>((diff.first - got.begin()) / 4);
    ADD_FAILURE() << "size " << size << ": first different pixel at column " << at % size
                  << ", row " << at / size;
  }
}

// The drawing itself, pinned: any change to a colour or a shape, or to the arithmetic that
// makes them, changes these digests (FNV-1a of the RGBA bytes). A change meant to alter the
// icon updates them; a change meant to make it faster must not.
TEST(RenderIconRGBA, PixelsStayAsDrawnBefore) {
  struct Case {
    int size;
    std::uint64_t digest;
  };
  for (Case c : {Case{16, 0xa26692a04e1a0ea0}, Case{32, 0x341e51fb3e43e06a},
                 Case{64, 0xc4e035959d67669c}, Case{256, 0x88ff48c5a07eaa1c}}) {
    std::uint64_t h = 0xcbf29ce484222325;
    for (unsigned char b : renderIconRGBA(c.size).pixels) h = (h ^ b) * 0x100000001b3;
    EXPECT_EQ(h, c.digest) << "size " << c.size;
  }
}

TEST(SampleLogoPixel, KnownPoints) {
  EXPECT_EQ(show(icon::sampleLogoPixel(10, 10)), show({99, 189, 247, 255}));
  EXPECT_EQ(show(icon::sampleLogoPixel(50, 50)), show({32, 48, 121, 255}));
  EXPECT_EQ(show(icon::sampleLogoPixel(1, 1)), show({0, 0, 0, 0}));
}

TEST(IconShapes, RoundedRectCornersAndEdges) {
  // 10 x 10 square at the origin with corner radius 4.
  EXPECT_TRUE(icon::inRoundedRect(0, 5, 0, 0, 10, 10, 4));  // edge counts as inside
  EXPECT_TRUE(icon::inRoundedRect(10, 10 - 4, 0, 0, 10, 10, 4));
  EXPECT_FALSE(icon::inRoundedRect(0.2, 0.2, 0, 0, 10, 10, 4));  // cut-off corner
  EXPECT_FALSE(icon::inRoundedRect(9.8, 9.8, 0, 0, 10, 10, 4));
  EXPECT_TRUE(icon::inRoundedRect(1.5, 1.5, 0, 0, 10, 10, 4));
  EXPECT_FALSE(icon::inRoundedRect(10.01, 5, 0, 0, 10, 10, 4));
}

TEST(IconShapes, ArcHasRoundedEnds) {
  // Upper quarter arc of radius 10 around the origin, from -3pi/4 to -pi/4.
  const double a0 = -2.35619449, a1 = -0.785398163;
  EXPECT_TRUE(icon::inRoundedArc(0, -10, 0, 0, 10, 1, a0, a1));
  EXPECT_FALSE(icon::inRoundedArc(0, -8.5, 0, 0, 10, 1, a0, a1));
  EXPECT_FALSE(icon::inRoundedArc(0, 10, 0, 0, 10, 1, a0, a1));  // opposite side
  // Just beyond the end at angle -pi/4: inside the round cap, outside past it.
  EXPECT_TRUE(icon::inRoundedArc(7.07 + 0.5, -7.07 + 0.5, 0, 0, 10, 1, a0, a1));
  EXPECT_FALSE(icon::inRoundedArc(7.07 + 1, -7.07 + 1, 0, 0, 10, 1, a0, a1));
}

TEST(IconColors, ClampByteRoundsHalvesAwayFromZero) {
  struct Case {
    double in;
    int out;
  };
  for (Case c : {Case{-3, 0}, Case{0, 0}, Case{0.5, 1}, Case{127.5, 128}, Case{127.49, 127},
                 Case{254.6, 255}, Case{300, 255}}) {
    EXPECT_EQ(icon::clampByte(c.in), c.out) << c.in;
  }
  EXPECT_EQ(icon::clamp01(-0.1), 0);
  EXPECT_EQ(icon::clamp01(1.5), 1);
  EXPECT_EQ(icon::clamp01(0.25), 0.25);
}

TEST(IconColors, BlendKeepsAlphaAndGradientSwitchesAtItsMiddleStop) {
  EXPECT_EQ(show(icon::blendOver({0, 0, 0, 77}, {255, 255, 255, 0}, 51)), show({51, 51, 51, 77}));
  const Color p{0, 0, 0, 255}, q{100, 100, 100, 255}, s{200, 200, 200, 255};
  EXPECT_EQ(show(icon::lerpColor3(p, q, s, 0.21)), show({50, 50, 50, 255}));
  EXPECT_EQ(show(icon::lerpColor3(p, q, s, 0.42)), show(q));
  EXPECT_EQ(show(icon::lerpColor3(p, q, s, 0.71)), show({150, 150, 150, 255}));
}

}  // namespace
}  // namespace icon
