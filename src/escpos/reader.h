// Reads ESC/POS printer bytes back into a print document, so a receipt sent to a raw printer
// can be planned and drawn like any other document (the pictures in the web page).
//
// The reader never fails and never reads past the end: a command cut off by the end of the
// bytes is read as far as it goes, commands it does not know are skipped by their known
// lengths, and what could not be shown is listed in Notes (and drawn as a note at the end).
// Everything it allocates is bounded by the input's length and the limits below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/code_page.h"
#include "gdi/document.h"
#include "gdi/layout.h"

namespace escpos {

struct ReadOptions {
  int64_t PaperWidthMM = 80;  // 58 for a 58 mm roll; anything else reads as 80 mm
  // The table text is read in before any ESC t, and again after ESC @: the printer's
  // power-on table, PC437, unless the job's code page names another (a Chinese printer reads
  // GB18030 without being told).
  CodeTable DefaultTable = CodeTable::PC437;
};

// Pictures of the document's "image" operations are not fetched: their URLs name entries of
// Pictures ("escpos:picture/<n>"), which Loader() hands to the planner.
inline constexpr std::string_view kPictureURLPrefix = "escpos:picture/";

struct ReadDocument {
  // One copy: "text" lines (fixed pitch, in the printer's columns), "spacer" for blank lines
  // and feeds, "divider" (dashed) for cuts, "barcode", "qr" and "image".
  gdi::Document Doc;
  std::vector<gdi::BGRBitmapPtr> Pictures;
  // What was skipped or cut short, one plain sentence each, in the order met.
  std::vector<std::string> Notes;

  gdi::PictureLoader Loader() const;
};

// Bounds on what one payload can make the reader hold.
inline constexpr int64_t kMaxPictureWidthDots = 2048;
inline constexpr int64_t kMaxPictureDots = 8 * 1024 * 1024;  // all pictures together
inline constexpr size_t kMaxOps = 20000;

ReadDocument ReadEscPos(std::string_view bytes, const ReadOptions& options = {});

}  // namespace escpos
