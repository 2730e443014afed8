#include "spooler/picture/pictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "escpos/builder.h"
#include "gdi/builtin_docs.h"
#include "gdi/text_fit.h"
#include "spooler/picture/picture_test_util.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include "stb/stb_image.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace spooler {

namespace testing {

Pixels decodePNG(const std::string& png) {
  Pixels p;
  int comp = 0;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              int(png.size()), &p.w, &p.h, &comp, 1);
  if (!data) return {};
  p.grey.assign(data, data + size_t(p.w) * size_t(p.h));
  stbi_image_free(data);
  return p;
}

int64_t Pixels::ink(int y0, int y1) const {
  int64_t n = 0;
  for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
    for (int x = 0; x < w; ++x) n += dark(x, y);
  return n;
}

}  // namespace testing

namespace {

using namespace std::string_literals;
using testing::decodePNG;
using testing::Pixels;

const int kWidth80 = int(gdi::mmToPx(80, kPictureDpi));  // 639
const int kWidth58 = int(gdi::mmToPx(58, kPictureDpi));  // 463

Pixels receipt(const std::string& bytes, int64_t paperMM = 80) {
  auto p = DrawReceiptPicture(bytes, {.PaperWidthMM = paperMM});
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  if (!p) return {};
  Pixels px = decodePNG(p->PNG);
  EXPECT_EQ(px.w, p->Width);
  EXPECT_EQ(px.h, p->Height);
  return px;
}

// Rows holding dark pixels, as runs [first, last].
std::vector<std::pair<int, int>> inkedBands(const Pixels& p) {
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < p.h; ++y) {
    if (p.ink(y, y + 1) == 0) continue;
    if (!bands.empty() && bands.back().second == y - 1)
      bands.back().second = y;
    else
      bands.emplace_back(y, y);
  }
  return bands;
}

// Runs of dark pixels along row y.
int darkRuns(const Pixels& p, int y) {
  int runs = 0;
  for (int x = 0; x < p.w; ++x) runs += p.dark(x, y) && (x == 0 || !p.dark(x - 1, y));
  return runs;
}

TEST(ReceiptPicture, TestTicketIsOneTallPictureOfThePaper) {
  const std::string ticket = escpos::BuildLocalTestTicket("TCP 127.0.0.1:9100", "kv-1");
  Pixels p = receipt(ticket);
  EXPECT_EQ(p.w, kWidth80);
  // Thirteen lines of text, feeds and the cut: taller than wide, far below the cap.
  EXPECT_GT(p.h, 350);
  EXPECT_LT(p.h, 1200);
  // Every printed line is ink: the title, twelve lines, the cut's dashes.
  auto bands = inkedBands(p);
  EXPECT_GE(bands.size(), 13u);
  // The cut is the last thing on the roll, a dashed rule across the printable width.
  const int cutRow = bands.back().first;
  EXPECT_GT(darkRuns(p, cutRow), 20);
  // The double-size title is taller than the plain lines under it.
  EXPECT_GT(bands[0].second - bands[0].first, bands[2].second - bands[2].first);

  EXPECT_EQ(receipt(escpos::BuildLocalTestTicket("x", "y"), 58).w, kWidth58);
}

TEST(ReceiptPicture, TextIsDrawnInItsGlyphs) {
  // A heavy glyph leaves more ink than a light one in the same place; blanks leave none.
  Pixels heavy = receipt("WWWWWWWWWW\n");
  Pixels light = receipt("..........\n");
  Pixels blank = receipt("          \n");
  EXPECT_GT(heavy.ink(0, heavy.h), 4 * light.ink(0, light.h));
  EXPECT_GT(light.ink(0, light.h), 0);
  EXPECT_EQ(blank.ink(0, blank.h), 0);
  // Chinese text from a GB18030 printer has real glyphs, not empty boxes of equal ink.
  auto zh = DrawReceiptPicture("\xD6\xD0\xCE\xC4\n"s, {.DefaultTable = escpos::CodeTable::GB18030});
  auto zh2 = DrawReceiptPicture("\xD2\xBB\xD2\xBB\n"s,  // "一一": two strokes
                                {.DefaultTable = escpos::CodeTable::GB18030});
  ASSERT_TRUE(zh && zh2);
  Pixels a = decodePNG(zh->PNG), b = decodePNG(zh2->PNG);
  EXPECT_GT(a.ink(0, a.h), b.ink(0, b.h));
  EXPECT_GT(b.ink(0, b.h), 0);
}

TEST(ReceiptPicture, RasterImageDrawnDotForDot) {
  // A 64 x 40 dot black block, centred.
  std::string block = "\x1b\x61\x01\x1dv0\x00\x08\x00\x28\x00"s + std::string(8 * 40, '\xff');
  Pixels p = receipt(block);
  auto bands = inkedBands(p);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_NEAR(bands[0].second - bands[0].first + 1, 40, 1);
  const int mid = (bands[0].first + bands[0].second) / 2;
  int left = -1, right = -1;
  for (int x = 0; x < p.w; ++x)
    if (p.dark(x, mid)) (left < 0 ? left : right) = x, right = x;
  EXPECT_NEAR(right - left + 1, 64, 1);
  EXPECT_NEAR((left + right) / 2, p.w / 2, 2);
}

TEST(ReceiptPicture, HostileBytesStillGiveABoundedPicture) {
  // A 16 MB raster header with 10 bytes, then nothing: the picture shows the one row there
  // was and the note, and stays small.
  auto p = DrawReceiptPicture("\x1dv0\x00\x00\x08\x00\x20"s + std::string(10, '\xff'), {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width, kWidth80);
  EXPECT_LT(p->Height, 400);
  // Endless line feeds stop at the tallest picture kept.
  auto tall = DrawReceiptPicture(std::string(100000, '\n') + "x\n", {});
  ASSERT_TRUE(tall);
  EXPECT_LE(tall->Height, kMaxPictureHeightPx);
}

TEST(DocumentPictures, OnePicturePerPageOfThePaper) {
  auto pages = DrawDocumentPictures(gdi::BuildLocalTestDocument("P", "uid"), nullptr);
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].Width, gdi::mmToPx(102, kPictureDpi));
  EXPECT_EQ((*pages)[0].Height, gdi::mmToPx(152, kPictureDpi));
  Pixels p = decodePNG((*pages)[0].PNG);
  EXPECT_GT(p.ink(0, p.h / 4), 1000);  // the inverted title band

  // Sixty lines on a label: several pages, each a picture of the label's size.
  std::vector<std::string> lines;
  for (int k = 0; k < 60; ++k) lines.push_back("Line " + std::to_string(k));
  auto many = DrawDocumentPictures(gdi::BuildFallbackDocument(lines, "4x6in", 102, "en"), nullptr);
  ASSERT_TRUE(many);
  EXPECT_GE(many->size(), 2u);
  for (const Picture& pic : *many) EXPECT_EQ(pic.Height, gdi::mmToPx(152, kPictureDpi));
  // A roll document is one picture as tall as its text.
  auto roll = DrawDocumentPictures(gdi::BuildFallbackDocument(lines, "80mm", 80, "en"), nullptr);
  ASSERT_TRUE(roll);
  ASSERT_EQ(roll->size(), 1u);
  EXPECT_EQ((*roll)[0].Width, kWidth80);
  EXPECT_GT((*roll)[0].Height, 60 * 15);
}

// The fonts are made once and shared by every device of the process: pictures drawn on
// several tasks at once (the picture task, the driver output) come out as drawn alone.
TEST(ReceiptPicture, SharedFontsDrawTheSameOnSeveralTasks) {
  const std::string ticket = escpos::BuildLocalTestTicket("TCP 127.0.0.1:9100", "uid",
                                                          std::chrono::system_clock::time_point{});
  const gdi::Document doc = gdi::BuildLocalTestDocument("P", "uid");
  auto alone = DrawReceiptPicture(ticket, {});
  auto docAlone = DrawDocumentPictures(doc, nullptr);
  ASSERT_TRUE(alone && docAlone);
  std::vector<std::thread> tasks;
  std::atomic<int> differing{0};
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        if (t % 2 == 0) {
          auto p = DrawReceiptPicture(ticket, {});
          if (!p || p->PNG != alone->PNG) ++differing;
        } else {
          auto p = DrawDocumentPictures(doc, nullptr);
          if (!p || p->size() != docAlone->size() || p->front().PNG != docAlone->front().PNG)
            ++differing;
        }
      }
    });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace spooler
