// A recording GdiDevice for the renderer's tests: it keeps the calls in order, paints filled
// rectangles into a small pixel grid, measures text at half the font height per character,
// and fails the calls a test asks it to.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "spooler/driver/gdi_device.h"

namespace spooler::testing {

// Tests set the public switches first, run the renderer, then read what was recorded. Fonts,
// colours and fills with kBrush go to their own members and not to calls, so their order against
// the other calls is not kept. Nothing is reset between documents, so counts and page numbers run
// on for the life of the object.
class FakeGdiDevice : public GdiDevice {
 public:
  // The driver's current settings as DocumentPropertiesW reports them.
  uint32_t driverFields = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
  int16_t driverPaperWidth = 1000;
  // Also the number of bytes written to the caller's block and copied from it, so that block must
  // be at least this long.
  int32_t devModeSize = 220;
  bool openPrinterFails = false, readSettingsFails = false, mergeFails = false;
  bool createWithSettingsFails = false, createFails = false;
  int32_t caps[4] = {203, 203, 812, 1218};  // LOGPIXELSX, LOGPIXELSY, HORZRES, VERTRES
  bool startDocFails = false, endDocFails = false, extentFails = false;
  int failStartPageAt = 0, failEndPageAt = 0;  // 1-based page number, 0: never

  std::vector<std::string> calls;
  // Stays empty when the DC was created without a settings block.
  std::optional<std::vector<uint8_t>> devModeUsed;  // block given to the successful CreateDC
  std::u16string docName;
  std::map<GdiHandle, GdiFontParams> fontsMade;
  // A multiset, so a font deleted twice shows up as a count of 2.
  std::multiset<GdiHandle> fontsDeleted;
  std::vector<gdiRect> rects;
  std::vector<bitmapInfoHeader> bitmaps;
  std::vector<uint32_t> textColours;
  std::vector<std::u16string> textFaces;  // the face of the font selected at each TextOut
  int pagesEnded = 0;
  // Zero when each open was matched by a close; an extra close makes it negative.
  int openPrinters = 0;

  static constexpr GdiHandle kDC = 0xD0, kBrush = 0xB0, kPrinter = 0xA0, kDefaultFont = 0xF0;

  GdiHandle OpenPrinter(const std::u16string&) override {
    calls.push_back("OpenPrinter");
    if (openPrinterFails) return fail(0);
    ++openPrinters;
    return kPrinter;
  }
  int32_t DocumentProperties(GdiHandle, const std::u16string&, uint8_t* out, const uint8_t* in,
                             uint32_t mode) override {
    calls.push_back("DocumentProperties " + std::to_string(mode));
    // Mode 0 asks only for the size of the block, so out is not touched.
    if (mode == 0) return devModeSize;
    if (mode == kDmOutBuffer) {
      if (readSettingsFails) return -1;
      std::fill_n(out, devModeSize, uint8_t{0});
      // memcpy because the fields sit at byte offsets in a plain byte block. The values below are
      // written even when driverFields lacks their bit.
      std::memcpy(out + kDmFieldsOffset, &driverFields, 4);
      int16_t orientation = 2, paper = 9, length = 2970;
      std::memcpy(out + kDmOrientationOffset, &orientation, 2);
      std::memcpy(out + kDmPaperSizeOffset, &paper, 2);
      std::memcpy(out + kDmPaperLengthOffset, &length, 2);
      std::memcpy(out + kDmPaperWidthOffset, &driverPaperWidth, 2);
      return 1;
    }
    // Any other mode counts as a merge, which is accepted only in place, with the same block as
    // input and output. The block is left as it was.
    if (mergeFails || in != out) return -1;
    return 1;
  }
  void ClosePrinter(GdiHandle) override {
    calls.push_back("ClosePrinter");
    --openPrinters;
  }
  GdiHandle CreateDC(const std::u16string& driver, const std::u16string&,
                     const uint8_t* dm) override {
    calls.push_back(std::string("CreateDC ") + (dm ? "settings" : "current"));
    // createWithSettingsFails refuses only a call that brings a block, so a second try with null
    // can still succeed; createFails refuses both.
    if (driver != u"WINSPOOL" || createFails || (dm && createWithSettingsFails)) return fail(0);
    if (dm) devModeUsed = std::vector<uint8_t>(dm, dm + devModeSize);
    return kDC;
  }
  void DeleteDC(GdiHandle) override { calls.push_back("DeleteDC"); }
  int32_t GetDeviceCaps(GdiHandle, int index) override {
    switch (index) {
      case kLogPixelsX:
        return caps[0];
      case kLogPixelsY:
        return caps[1];
      case kHorzRes:
        return caps[2];
      case kVertRes:
        return caps[3];
    }
    return 0;
  }
  int32_t StartDoc(GdiHandle, const std::u16string& name) override {
    calls.push_back("StartDoc");
    docName = name;
    return startDocFails ? fail(0) : 7;
  }
  int32_t EndDoc(GdiHandle) override {
    calls.push_back("EndDoc");
    return endDocFails ? fail(0) : 1;
  }
  int32_t AbortDoc(GdiHandle) override {
    calls.push_back("AbortDoc");
    return 1;
  }
  int32_t StartPage(GdiHandle) override {
    calls.push_back("StartPage");
    // The page being started is the number already ended plus one, so 0 never matches.
    return failStartPageAt == pagesEnded + 1 ? fail(0) : 1;
  }
  int32_t EndPage(GdiHandle) override {
    calls.push_back("EndPage");
    // A failed page is not counted. With failEndPageAt = 2 the first call sees 1 and succeeds, the
    // second sees 2 and fails, and so would a repeat.
    if (failEndPageAt == pagesEnded + 1) return fail(0);
    ++pagesEnded;
    return 1;
  }
  void SetBkMode(GdiHandle, int mode) override {
    calls.push_back("SetBkMode " + std::to_string(mode));
  }
  void SetStretchBltMode(GdiHandle, int mode) override {
    calls.push_back("SetStretchBltMode " + std::to_string(mode));
  }
  GdiHandle GetStockObject(int index) override { return index == kBlackBrush ? kBrush : 0; }
  GdiHandle CreateFont(const GdiFontParams& p) override {
    // Entries are never erased from fontsMade, even on DeleteObject, so each handle is new:
    // 0x1000, 0x1001 and so on.
    GdiHandle h = 0x1000 + fontsMade.size();
    fontsMade[h] = p;
    return h;
  }
  GdiHandle SelectObject(GdiHandle, GdiHandle obj) override {
    // Returns the previous object as GDI does, so the caller can put it back. Whatever was
    // selected last counts as the font.
    GdiHandle prev = selected_;
    selected_ = obj;
    return prev;
  }
  void DeleteObject(GdiHandle obj) override { fontsDeleted.insert(obj); }
  void SetTextColor(GdiHandle, uint32_t c) override { textColours.push_back(c); }
  void TextOut(GdiHandle, int32_t x, int32_t y, const std::u16string& t) override {
    calls.push_back("TextOut " + std::to_string(x) + "," + std::to_string(y) + " " +
                    core::utf16ToUtf8(t));
    // The default font is not in fontsMade and is recorded as an empty name, which keeps textFaces
    // in step with the TextOut calls.
    auto it = fontsMade.find(selected_);
    textFaces.push_back(it == fontsMade.end() ? u"" : it->second.faceName);
  }
  int32_t GetTextExtentPoint32(GdiHandle, const std::u16string& t, gdiSize& s) override {
    if (extentFails) return fail(0);
    auto it = fontsMade.find(selected_);
    // Font heights are expected negative, as GDI takes a character height. A height of -20 gives h
    // = 20, so three UTF-16 units measure 30 by 20; without a made font h is 10.
    const int32_t h = it == fontsMade.end() ? 10 : -it->second.height;
    s.CX = int32_t(t.size()) * (h / 2);
    s.CY = h;
    return 1;
  }
  void StretchDIBits(GdiHandle, int32_t x, int32_t y, int32_t w, int32_t h, int32_t, int32_t,
                     int32_t srcW, int32_t srcH, const uint8_t*, const bitmapInfoHeader& hdr,
                     uint32_t usage, uint32_t rop) override {
    calls.push_back("StretchDIBits " + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(w) + "x" + std::to_string(h) + " from " + std::to_string(srcW) +
                    "x" + std::to_string(srcH) + " " + std::to_string(usage) + " " +
                    std::to_string(rop));
    bitmaps.push_back(hdr);
  }
  void FillRect(GdiHandle, const gdiRect& r, GdiHandle brush) override {
    // A wrong brush is only noted in calls; the rectangle is still recorded and painted.
    if (brush != kBrush) calls.push_back("FillRect with another brush");
    rects.push_back(r);
    // Right and bottom are exclusive, and the part outside the grid is clipped. A rectangle from x
    // 190 to 210 marks columns 190 to 199, while rects keeps it whole.
    for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, kGrid); ++y)
      for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, kGrid); ++x) grid[y][x] = true;
  }
  core::Error lastError() override {
    // The number tells which failure was last, so a test can check that the right error was passed
    // on.
    return core::Error("fake failure " + std::to_string(errorNo_));
  }

  static constexpr int32_t kGrid = 200;
  bool grid[kGrid][kGrid] = {};

  int count(std::string_view prefix) const {
    int n = 0;
    // rfind from position 0 matches only at the start, so "CreateDC" counts both "CreateDC
    // settings" and "CreateDC current".
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  // Numbers the failure for lastError and passes r through as the result. DocumentProperties
  // returns -1 without it, so the error number stays unchanged there.
  int32_t fail(int32_t r) {
    ++errorNo_;
    return r;
  }
  GdiHandle selected_ = kDefaultFont;
  int errorNo_ = 0;
};

}  // namespace spooler::testing
