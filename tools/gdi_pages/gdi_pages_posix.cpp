/*
 * Draws a document into one PDF file through the cairo device, with no print queue:
 * renderToPageFiles hands the device to the shared renderer, and the finished PDF arrives in
 * submitPdf.
 */
#include <fstream>

#include "spooler/driver/gdi_device_cairo.h"
#include "spooler/driver/gdi_renderer.h"
#include "tools/gdi_pages/gdi_pages.h"

namespace spooler {
namespace {

// The cairo device without CUPS: a 4 x 6 inch queue whose jobs land in a file.
class PdfFileDevice : public CairoGdiDevice {
 public:
  PdfFileDevice(int dpi, std::string path) : CairoGdiDevice(dpi), path_(std::move(path)) {}

 protected:
  bool queuePaper(const std::string&, int& w, int& l) override {
    // Tenths of a millimetre: 4 in x 254 = 1016 and 6 in x 254 = 1524.
    w = 1016;
    l = 1524;
    return true;
  }
  core::Result<void> submitPdf(const std::string&, const std::string&,
                               const std::string& pdf) override {
    std::ofstream f(path_, std::ios::binary);
    f << pdf;
    // Closed before the test so that a failed flush counts as a write error too.
    f.close();
    if (!f) return core::fail("cannot write " + path_);
    return {};
  }

 private:
  std::string path_;
};

}  // namespace

core::Result<void> renderToPageFiles(const gdi::Document& doc, const std::string& prefix, int dpi) {
  PdfFileDevice dev(dpi, prefix + ".pdf");
  return renderDocument(dev, "Memory Device", "gdi pages", doc, nullptr);
}

}  // namespace spooler
