/*
 * Lets the cairo print device draw into an image in memory and returns the page as packed grey
 * bytes. The size passes through the device's own fields: startPage stores w and h before StartDoc
 * and StartPage, since createSurface takes the image size from them. pageDrawn then turns the
 * finished image into grey, and endPage moves that buffer out to the caller. One buffer serves
 * every page, so a page must be ended before the next is started.
 */
#include <cairo.h>

#include <string>

#include "spooler/driver/gdi_device_cairo.h"
#include "spooler/picture/picture_device.h"

namespace spooler {
namespace {

// The cairo device with an image surface in place of the PDF, and no print queue.
class MemoryCairoDevice : public CairoGdiDevice {
 public:
  explicit MemoryCairoDevice(int32_t dpi) : CairoGdiDevice(dpi), dpi_(dpi) {}
  int32_t w = 0, h = 0;
  std::vector<uint8_t> grey;

 protected:
  // Fixed paper, reported without asking a queue. It does not set the picture's size, because
  // createSurface ignores the size it is passed.
  bool queuePaper(const std::string&, int& width, int& length) override {
    width = 800;
    length = 2970;
    return true;
  }
  core::Result<void> submitPdf(const std::string&, const std::string&,
                               const std::string&) override {
    return {};
  }
  cairo_surface_t* createSurface(double, double, std::string&) override {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // The device draws in points and scales its pixels onto them: one point here is
    // dpi / 72 pixels, so a device pixel is one pixel of the picture.
    cairo_surface_set_device_scale(s, dpi_ / 72.0, dpi_ / 72.0);
    // A new cairo image starts zeroed, which is black in RGB24, so the page is painted white
    // before anything is drawn.
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
  }
  bool pageDrawn(cairo_surface_t* s) override {
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return false;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    if (!data) return false;
    grey.resize(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
      // Rows are found by cairo's stride, which is in bytes, while grey is packed at w bytes a
      // row.
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = row[x];
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // The weights 77, 150 and 29 add up to 256, so white stays 255: 255 * 256 >> 8.
        grey[size_t(y) * size_t(w) + size_t(x)] = greyOf(r, g, b);
      }
    }
    return true;
  }

 private:
  int32_t dpi_;
};

class CairoPictureDevice : public PictureDevice {
 public:
  explicit CairoPictureDevice(int32_t dpi) : dev_(dpi) {}
  GdiDevice& gdi() override { return dev_; }
  GdiHandle open() override { return dev_.CreateDC(u"WINSPOOL", u"picture", nullptr); }
  bool startPage(GdiHandle dc, int32_t w, int32_t h) override {
    dev_.w = w;
    dev_.h = h;
    dev_.grey.clear();
    if (dev_.StartDoc(dc, u"picture") <= 0) return false;
    if (dev_.StartPage(dc) > 0) return true;
    // The document is already open here and is aborted, so that a failed page does not leave it
    // open on dc.
    dev_.AbortDoc(dc);
    return false;
  }
  std::vector<uint8_t> endPage(GdiHandle dc) override {
    const bool ok = dev_.EndPage(dc) > 0;
    // EndDoc stands first in the condition so that it runs even when EndPage failed; either
    // failure gives an empty result.
    if (dev_.EndDoc(dc) <= 0 || !ok) dev_.grey.clear();
    return std::move(dev_.grey);
  }
  void close(GdiHandle dc) override { dev_.DeleteDC(dc); }

 private:
  MemoryCairoDevice dev_;
};

}  // namespace

std::unique_ptr<PictureDevice> NewPictureDevice(int32_t dpi) {
  return std::make_unique<CairoPictureDevice>(dpi);
}

}  // namespace spooler
