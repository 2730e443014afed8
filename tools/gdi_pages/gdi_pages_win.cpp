/*
 * Renders a document with real GDI calls into a bitmap in memory and saves each finished page as a
 * PNG. renderDocument drives the device: CreateDC builds the bitmap, StartPage whitens it, EndPage
 * writes the file and DeleteDC frees the bitmap. The pages share one bitmap, so a page has to be
 * saved before the next one starts.
 */
#include <string>
#include <vector>

#include "core/os.h"
#include "core/png.h"
#include "spooler/driver/gdi_device_win.h"
#include "spooler/driver/gdi_renderer.h"
#include "tools/gdi_pages/gdi_pages.h"

namespace spooler {
namespace {

// Real GDI drawing into a memory device context holding a 24-bit DIB section; only the
// printer part (device context, document and page calls) is replaced.
class MemoryPageDevice : public Win32GdiDevice {
 public:
  MemoryPageDevice(int dpi, std::string prefix)
      : dpi_(dpi), w_(4 * dpi), h_(6 * dpi), prefix_(std::move(prefix)) {}

  std::string error;

  GdiHandle OpenPrinter(const std::u16string&) override { return 0; }
  GdiHandle CreateDC(const std::u16string&, const std::u16string&, const uint8_t*) override {
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return 0;
    bmp_ = createTopDownDIB(dc, w_, h_, &bits_);
    if (!bmp_) {
      ::DeleteDC(dc);
      return 0;
    }
    // The former bitmap is kept because DeleteDC must select it back: GDI does not delete a bitmap
    // that is still selected into a device context.
    old_ = ::SelectObject(dc, bmp_);
    return reinterpret_cast<GdiHandle>(dc);
  }
  void DeleteDC(GdiHandle h) override {
    HDC dc = reinterpret_cast<HDC>(h);
    ::SelectObject(dc, old_);
    ::DeleteObject(bmp_);
    ::DeleteDC(dc);
  }
  int32_t GetDeviceCaps(GdiHandle, int index) override {
    switch (index) {
      case kLogPixelsX:
      case kLogPixelsY:
        return dpi_;
      case kHorzRes:
        return w_;
      case kVertRes:
        return h_;
    }
    return 0;
  }
  int32_t StartDoc(GdiHandle, const std::u16string&) override { return 1; }
  int32_t EndDoc(GdiHandle) override { return 1; }
  int32_t AbortDoc(GdiHandle) override { return 1; }
  int32_t StartPage(GdiHandle h) override {
    return ::PatBlt(reinterpret_cast<HDC>(h), 0, 0, w_, h_, WHITENESS) ? 1 : 0;
  }
  int32_t EndPage(GdiHandle) override {
    ::GdiFlush();
    // DIB rows are padded to a multiple of four bytes: 812 pixels (203 dpi) take 2436 bytes and
    // need no padding, while 5 pixels would take 15 and be padded to 16.
    const int stride = 4 * ((3 * w_ + 3) / 4);
    std::vector<uint8_t> rgb(size_t(3) * w_ * h_);
    // GDI stores blue first and the PNG rows want red first, so c = 0 reads byte 2 of the pixel
    // and c = 2 reads byte 0.
    const auto* src = static_cast<const uint8_t*>(bits_);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(size_t(y) * w_ + x) * 3 + c] = src[size_t(y) * stride + 3 * x + (2 - c)];
    const std::string path = prefix_ + "-p" + std::to_string(++page_) + ".png";
    std::string png = core::encodePNG(w_, h_, 3, rgb.data(), 3 * w_);
    if (png.empty() || !core::os::writeFilePrivate(path, png)) {
      ::SetLastError(ERROR_WRITE_FAULT);
      noteLastError();
      return 0;
    }
    return 1;
  }

 private:
  int dpi_, w_, h_;
  std::string prefix_;
  int page_ = 0;
  HBITMAP bmp_ = nullptr;
  void* bits_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

core::Result<void> renderToPageFiles(const gdi::Document& doc, const std::string& prefix, int dpi) {
  MemoryPageDevice dev(dpi, prefix);
  return renderDocument(dev, "Memory Device", "gdi pages", doc, nullptr);
}

}  // namespace spooler
