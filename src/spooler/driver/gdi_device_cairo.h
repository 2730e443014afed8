// The Linux stand-in for a Windows printer device context: pages drawn with cairo into a PDF
// (cairo-ft faces chosen through fontconfig, so CJK text has real glyphs and advances), sent
// to the named CUPS queue as one PDF job when the document ends. The queue's default media
// plays the driver's current paper, so the label-paper rule works the same way.
#pragma once

#include <string>

#include "spooler/driver/gdi_device.h"

struct _cairo_surface;  // cairo_surface_t

namespace spooler {

class CairoGdiDevice : public GdiDevice {
 public:
  // dpi: logical resolution of the PDF device; 300 is what Windows reports for a PDF printer.
  explicit CairoGdiDevice(int32_t dpi = 300);
  ~CairoGdiDevice() override;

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
  int32_t JobId(GdiHandle dc, int32_t startDocResult) override;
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

  // fontconfig pattern for a Windows face name ("Microsoft YaHei UI" -> a Chinese sans face).
  static std::string fontPatternFor(const std::string& face);

 protected:
  // Paper of the queue in tenths of a millimetre (width, length); false when the queue is
  // unknown to CUPS.
  virtual bool queuePaper(const std::string& queue, int& widthTenthMM, int& lengthTenthMM);
  // Hands the finished PDF to the queue as one job; a failure is the job's error.
  virtual core::Result<void> submitPdf(const std::string& queue, const std::string& docName,
                                       const std::string& pdf);

  // The surface a document's pages are drawn on, widthPt x heightPt points; its drawing units
  // are points (the device scales pixels onto them). A PDF whose bytes collect in pdf here;
  // the picture device draws into memory instead.
  virtual _cairo_surface* createSurface(double widthPt, double heightPt, std::string& pdf);
  // The page just drawn, before EndPage shows it; false fails EndPage.
  virtual bool pageDrawn(_cairo_surface* surface);

  struct State;
  State* s_;
  const int32_t dpi_;
};

}  // namespace spooler
