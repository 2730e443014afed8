// Pictures of what the outputs print, for the web page: a receipt's ESC/POS bytes read back
// into a document, or a print document itself, planned at 203 dpi on the paper's width and
// drawn through the picture device into PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "escpos/reader.h"
#include "gdi/document.h"
#include "gdi/layout.h"

namespace spooler {

struct Picture {
  int32_t Width = 0, Height = 0;
  std::string PNG;
};

// A drawn page before encoding: 8-bit grey, top row first, Width bytes a row.
struct GreyPage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
};

// A receipt printer's resolution.
inline constexpr int32_t kPictureDpi = 203;
// A metre of receipt at 203 dpi; a taller roll is cut off there.
inline constexpr int64_t kMaxPictureHeightPx = 8000;
// More pages than the picture store keeps are not drawn.
inline constexpr size_t kMaxPicturePages = 20;

// A document's pictures. A roll (no page length, as receipts) is one picture per copy, as
// tall as what it prints, with cuts as dashed lines; a document of pages is one picture per
// page, the page's size. loader fetches "image" pictures; it may be empty.
core::Result<std::vector<Picture>> DrawDocumentPictures(const gdi::Document& doc,
                                                        const gdi::PictureLoader& loader);
// The same pages drawn, not yet encoded.
core::Result<std::vector<GreyPage>> DrawDocumentPages(const gdi::Document& doc,
                                                      const gdi::PictureLoader& loader);

// A receipt's printer bytes read back (escpos::ReadEscPos) and drawn as one tall picture.
core::Result<Picture> DrawReceiptPicture(std::string_view bytes,
                                         const escpos::ReadOptions& options);

}  // namespace spooler
