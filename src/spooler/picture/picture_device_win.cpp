/*
 * Draws pages with GDI into a bitmap selected into a memory device context, then copies its pixels
 * out as grey. startPage makes the bitmap and endPage reads and frees it, so at most one exists at
 * a time and bmp_ tells whether a page is open. The caller must pass the same device context
 * throughout, because old_ belongs to it.
 */
#include "spooler/driver/gdi_device_win.h"
#include "spooler/picture/picture_device.h"

namespace spooler {
namespace {

// Real GDI drawing into a memory device context holding a 24-bit DIB section.
class MemoryPictureDevice : public PictureDevice {
 public:
  GdiDevice& gdi() override { return dev_; }
  GdiHandle open() override { return reinterpret_cast<GdiHandle>(::CreateCompatibleDC(nullptr)); }
  bool startPage(GdiHandle h, int32_t w, int32_t hgt) override {
    HDC dc = reinterpret_cast<HDC>(h);
    dropBitmap(dc);
    bmp_ = createTopDownDIB(dc, w, hgt, &bits_);
    if (!bmp_) return false;
    old_ = ::SelectObject(dc, bmp_);
    w_ = w;
    h_ = hgt;
    // If whitening fails, the bitmap stays selected until the next startPage or close drops it.
    return ::PatBlt(dc, 0, 0, w, hgt, WHITENESS) != 0;
  }
  std::vector<uint8_t> endPage(GdiHandle h) override {
    std::vector<uint8_t> grey;
    if (!bmp_) return grey;
    ::GdiFlush();
    // DIB rows are padded to 4 bytes: 639 pixels take 1917 bytes, rounded up to 1920.
    const size_t stride = (3 * size_t(w_) + 3) / 4 * 4;
    const auto* src = static_cast<const uint8_t*>(bits_);
    grey.resize(size_t(w_) * size_t(h_));
    for (int32_t y = 0; y < h_; ++y) {
      const uint8_t* row = src + size_t(y) * stride;
      for (int32_t x = 0; x < w_; ++x) {
        // A 24-bit DIB stores blue first.
        const uint32_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        grey[size_t(y) * size_t(w_) + size_t(x)] = greyOf(r, g, b);
      }
    }
    dropBitmap(reinterpret_cast<HDC>(h));
    return grey;
  }
  void close(GdiHandle h) override {
    HDC dc = reinterpret_cast<HDC>(h);
    dropBitmap(dc);
    ::DeleteDC(dc);
  }

 private:
  // The old bitmap is selected back first, because GDI does not delete one still selected into a
  // device context.
  void dropBitmap(HDC dc) {
    if (!bmp_) return;
    ::SelectObject(dc, old_);
    ::DeleteObject(bmp_);
    bmp_ = nullptr;
    bits_ = nullptr;
  }

  Win32GdiDevice dev_;
  HBITMAP bmp_ = nullptr;
  void* bits_ = nullptr;
  HGDIOBJ old_ = nullptr;
  int32_t w_ = 0, h_ = 0;
};

}  // namespace

std::unique_ptr<PictureDevice> NewPictureDevice(int32_t) {
  return std::make_unique<MemoryPictureDevice>();
}

}  // namespace spooler
