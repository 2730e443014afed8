// The printer and drawing calls the driver output makes, as a thin interface: the Windows
// implementation (gdi_device_win.cpp) maps each member one to one onto gdi32, user32 and
// winspool; the Linux stand-in (gdi_device_cairo.cpp) draws with cairo into a PDF job for a
// CUPS queue. The renderer's order of calls, error paths and clean-up live above this
// interface (gdi_renderer.cpp), so tests can drive them with a fake device.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace spooler {

// Handles as the system hands them out; 0 is "none" / failure, as in Win32.
using GdiHandle = std::uintptr_t;

// RECT: right and bottom are exclusive.
struct gdiRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// SIZE.
struct gdiSize {
  int32_t CX = 0, CY = 0;
};

// BITMAPINFOHEADER, laid out as Win32 defines it (40 bytes).
struct bitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;  // BI_RGB
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(bitmapInfoHeader) == 40);

// The 14 arguments of CreateFontW, in order.
struct GdiFontParams {
  int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 400;
  uint32_t italic = 0, underline = 0, strikeOut = 0, charSet = 1, outPrecision = 4,
           clipPrecision = 0, quality = 0, pitchAndFamily = 0;
  std::u16string faceName;
};

// Device capability indexes and constants the renderer passes.
inline constexpr int kLogPixelsX = 88;
inline constexpr int kLogPixelsY = 90;
inline constexpr int kHorzRes = 8;
inline constexpr int kVertRes = 10;
inline constexpr int kBkTransparent = 1;
inline constexpr int kStretchHalftone = 4;
inline constexpr int kBlackBrush = 4;
inline constexpr uint32_t kDibRgbColors = 0;
inline constexpr uint32_t kSrcCopy = 0xCC0020;
inline constexpr uint32_t kDmOutBuffer = 2;
inline constexpr uint32_t kDmInBuffer = 8;

// DEVMODEW member offsets in the opaque settings block (the fixed Win32 layout).
inline constexpr size_t kDevModeMinSize = 84;
inline constexpr size_t kDmFieldsOffset = 72;
inline constexpr size_t kDmOrientationOffset = 76;
inline constexpr size_t kDmPaperSizeOffset = 78;
inline constexpr size_t kDmPaperLengthOffset = 80;
inline constexpr size_t kDmPaperWidthOffset = 82;
inline constexpr uint32_t kDmOrientation = 1, kDmPaperSize = 2, kDmPaperLength = 4,
                          kDmPaperWidth = 8;

class GdiDevice {
 public:
  virtual ~GdiDevice() = default;

  // winspool
  virtual GdiHandle OpenPrinter(const std::u16string& name) = 0;
  // DocumentPropertiesW(no window, printer, name, out, in, mode).
  virtual int32_t DocumentProperties(GdiHandle printer, const std::u16string& name, uint8_t* out,
                                     const uint8_t* in, uint32_t mode) = 0;
  virtual void ClosePrinter(GdiHandle printer) = 0;

  // gdi32 / user32
  virtual GdiHandle CreateDC(const std::u16string& driver, const std::u16string& device,
                             const uint8_t* devMode) = 0;
  virtual void DeleteDC(GdiHandle dc) = 0;
  virtual int32_t GetDeviceCaps(GdiHandle dc, int index) = 0;
  virtual int32_t StartDoc(GdiHandle dc, const std::u16string& docName) = 0;
  virtual int32_t EndDoc(GdiHandle dc) = 0;
  virtual int32_t AbortDoc(GdiHandle dc) = 0;
  virtual int32_t StartPage(GdiHandle dc) = 0;
  virtual int32_t EndPage(GdiHandle dc) = 0;
  virtual void SetBkMode(GdiHandle dc, int mode) = 0;
  virtual void SetStretchBltMode(GdiHandle dc, int mode) = 0;
  virtual GdiHandle GetStockObject(int index) = 0;
  virtual GdiHandle CreateFont(const GdiFontParams& p) = 0;
  virtual GdiHandle SelectObject(GdiHandle dc, GdiHandle obj) = 0;
  virtual void DeleteObject(GdiHandle obj) = 0;
  virtual void SetTextColor(GdiHandle dc, uint32_t colour) = 0;
  virtual void TextOut(GdiHandle dc, int32_t x, int32_t y, const std::u16string& text) = 0;
  // Non-zero on success, the extent in size.
  virtual int32_t GetTextExtentPoint32(GdiHandle dc, const std::u16string& text, gdiSize& size) = 0;
  virtual void StretchDIBits(GdiHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                             int32_t srcY, int32_t srcW, int32_t srcH, const uint8_t* bits,
                             const bitmapInfoHeader& header, uint32_t usage, uint32_t rop) = 0;
  virtual void FillRect(GdiHandle dc, const gdiRect& r, GdiHandle brush) = 0;

  // The print system's number of the job that EndDoc on dc handed over, given what StartDoc
  // returned (which is the job's number for Win32); 0 when unknown.
  virtual int32_t JobId(GdiHandle dc, int32_t startDocResult) {
    (void)dc;
    return startDocResult;
  }

  // The system's message for the last error of the most recent failing call.
  virtual core::Error lastError() = 0;
};

// The device of this build: Win32 on Windows, cairo + CUPS on Linux. Process-wide, stateless
// between calls apart from per-handle state of open device contexts.
GdiDevice& systemGdiDevice();

}  // namespace spooler
