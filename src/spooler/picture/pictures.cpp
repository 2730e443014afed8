/*
 * Turns a document into pictures in three steps: plan its pages as drawing commands, draw each
 * page on the picture device, and encode the grey pixels as PNG. A receipt is first read back into
 * a document and then takes the same path. One device context and one font cache serve both
 * planning and drawing, so text is measured with the fonts it is drawn in. Any failure ends the
 * whole call with an error, and pages already drawn are discarded.
 */
#include "spooler/picture/pictures.h"

#include <algorithm>

#include "core/png.h"
#include "gdi/text_fit.h"
#include "spooler/driver/gdi_renderer.h"
#include "spooler/picture/picture_device.h"

namespace spooler {
namespace {

// The lowest pixel a page's commands reach.
int64_t bottomOf(const gdi::Page& page) {
  int64_t bottom = 0;
  for (const gdi::DrawCmd& c : page.Commands) {
    // A line's extent is its thickness, counted as at least one pixel; other commands reach down
    // by their height.
    const int64_t h = c.Kind == gdi::DrawCmdKind::Line ? std::max<int64_t>(1, c.Thickness) : c.H;
    bottom = std::max(bottom, c.Y + h);
  }
  return bottom;
}

// A4 counts as pages even when no height is given; the planner's metrics then use 297 mm.
bool isRoll(const gdi::Document& d) {
  return d.PaperHeightMM <= 0 && d.PaperSize != "a4";
}

}  // namespace

core::Result<std::vector<GreyPage>> DrawDocumentPages(const gdi::Document& input,
                                                      const gdi::PictureLoader& loader) {
  const gdi::Document doc = input.Normalize();
  const bool roll = isRoll(doc);
  gdi::PageMetrics m;
  m.DpiX = m.DpiY = kPictureDpi;
  m.WidthPx = gdi::mmToPx(static_cast<double>(doc.PaperWidthMM), kPictureDpi);
  const int64_t paperHeight = doc.PaperHeightMM > 0 ? doc.PaperHeightMM : 297;
  // A roll is laid out as one long page and then cut to what it prints.
  m.HeightPx =
      roll ? kMaxPictureHeightPx : gdi::mmToPx(static_cast<double>(paperHeight), kPictureDpi);
  m.Continuous = roll;
  const int64_t margin = gdi::mmToPx(static_cast<double>(doc.MarginMM), kPictureDpi);

  auto dev = NewPictureDevice(kPictureDpi);
  GdiDevice& gdiDev = dev->gdi();
  const GdiHandle dc = dev->open();
  if (dc == 0) return core::fail("no device context for pictures");
  // Closes the device context on every return below. It is declared before fonts and after dev, so
  // the font cache is destroyed first, then the context is closed, then the device goes.
  struct Close {
    PictureDevice& d;
    GdiHandle dc;
    ~Close() { d.close(dc); }
  } closeDC{*dev, dc};
  gdiFontCache fonts(gdiDev, dc, doc.Locale, kPictureDpi);

  auto planned = gdi::planDocumentWithin(m, fonts, loader, doc, gdi::kMaxPlannedCommands);
  if (!planned) return core::fail(planned.error());

  std::vector<GreyPage> out;
  const GdiHandle brush = gdiDev.GetStockObject(kBlackBrush);
  for (const gdi::Page& page : *planned) {
    // Further pages are left out without an error.
    if (out.size() == kMaxPicturePages) break;
    const int64_t h =
        roll ? std::clamp<int64_t>(bottomOf(page) + margin, 2 * margin + 1, kMaxPictureHeightPx)
             : m.HeightPx;
    const auto w = static_cast<int32_t>(m.WidthPx), ht = static_cast<int32_t>(h);
    if (!dev->startPage(dc, w, ht))
      return core::fail("cannot make a picture of " + std::to_string(w) + " x " +
                        std::to_string(ht) + " pixels");
    // Set again for each page, after startPage. Transparent mode keeps text from painting a
    // background box over what lies beneath it.
    gdiDev.SetBkMode(dc, kBkTransparent);
    gdiDev.SetStretchBltMode(dc, kStretchHalftone);
    for (const gdi::DrawCmd& cmd : page.Commands) drawGDICommand(gdiDev, dc, fonts, brush, cmd);
    std::vector<uint8_t> grey = dev->endPage(dc);
    // endPage reports failure by an empty buffer, which this size check catches before the pixels
    // are encoded.
    if (grey.size() != size_t(w) * size_t(ht)) return core::fail("the picture could not be read");
    out.push_back({.Width = w, .Height = ht, .Pixels = std::move(grey)});
  }
  return out;
}

core::Result<std::vector<Picture>> DrawDocumentPictures(const gdi::Document& doc,
                                                        const gdi::PictureLoader& loader) {
  auto pages = DrawDocumentPages(doc, loader);
  if (!pages) return core::fail(pages.error());
  std::vector<Picture> out;
  for (const GreyPage& g : *pages) {
    Picture p{.Width = g.Width,
              .Height = g.Height,
              .PNG = core::encodePNG(g.Width, g.Height, 1, g.Pixels.data(), g.Width)};
    if (p.PNG.empty()) return core::fail("the picture could not be encoded");
    out.push_back(std::move(p));
  }
  return out;
}

core::Result<Picture> DrawReceiptPicture(std::string_view bytes,
                                         const escpos::ReadOptions& options) {
  const escpos::ReadDocument read = escpos::ReadEscPos(bytes, options);
  auto pictures = DrawDocumentPictures(read.Doc, read.Loader());
  if (!pictures) return core::fail(pictures.error());
  if (pictures->empty()) return core::fail("the receipt has no picture");
  // Only the first page is returned, even if the document read back has several copies.
  return std::move(pictures->front());
}

}  // namespace spooler
