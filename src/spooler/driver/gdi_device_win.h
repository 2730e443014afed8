// The Win32 GdiDevice: every member is the Win32 call of the same name. Its members are
// virtual so tests can swap the printer part for a memory device context and keep every
// drawing call real.
#pragma once

#include <windows.h>
#include <winspool.h>

// The device's members carry the Win32 names; the W/A-selecting macros would rename them in
// some translation units and not in others. Implementations call the W functions directly.
#undef OpenPrinter
#undef DocumentProperties
#undef CreateDC
#undef StartDoc
#undef CreateFont
#undef TextOut
#undef GetTextExtentPoint32

#include "spooler/driver/gdi_device.h"

namespace spooler {

// A w x h 24-bit DIB section for a memory device context, rows top-down (so they read in page
// order, each padded to 4 bytes); its pixels at *bits. Null on failure.
HBITMAP createTopDownDIB(HDC dc, int32_t w, int32_t h, void** bits);

class Win32GdiDevice : public GdiDevice {
 public:
  GdiHandle OpenPrinter(const std::u16string& name) override;
  int32_t DocumentProperties(GdiHandle printer, const std::u16string& name, uint8_t* out,
                             const uint8_t* in, uint32_t mode) override;
  void ClosePrinter(GdiHandle printer) override;
  GdiHandle CreateDC(const std::u16string& driver, const std::u16string& device,
                     const uint8_t* devMode) override;
  void DeleteDC(GdiHandle dc) override;
  int32_t GetDeviceCaps(GdiHandle dc, int index) override;
  int32_t StartDoc(GdiHandle dc, const std::u16string& docName) override;
  int32_t EndDoc(GdiHandle dc) override;
  int32_t AbortDoc(GdiHandle dc) override;
  int32_t StartPage(GdiHandle dc) override;
  int32_t EndPage(GdiHandle dc) override;
  void SetBkMode(GdiHandle dc, int mode) override;
  void SetStretchBltMode(GdiHandle dc, int mode) override;
  GdiHandle GetStockObject(int index) override;
  GdiHandle CreateFont(const GdiFontParams& p) override;
  GdiHandle SelectObject(GdiHandle dc, GdiHandle obj) override;
  void DeleteObject(GdiHandle obj) override;
  void SetTextColor(GdiHandle dc, uint32_t colour) override;
  void TextOut(GdiHandle dc, int32_t x, int32_t y, const std::u16string& text) override;
  int32_t GetTextExtentPoint32(GdiHandle dc, const std::u16string& text, gdiSize& size) override;
  void StretchDIBits(GdiHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                     int32_t srcY, int32_t srcW, int32_t srcH, const uint8_t* bits,
                     const bitmapInfoHeader& header, uint32_t usage, uint32_t rop) override;
  void FillRect(GdiHandle dc, const gdiRect& r, GdiHandle brush) override;
  core::Error lastError() override;

 protected:
  // Keeps the calling thread's last error of a call that just failed.
  static void noteLastError();
};

}  // namespace spooler
