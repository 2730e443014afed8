// Page planning: lays a print document out into pages of draw commands in device pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "gdi/document.h"
#include "gdi/text_fit.h"

namespace gdi {

// Loads the picture of an "image" operation from its URL (exactly as written). A failure
// leaves the picture out of the pages.
using PictureLoader = std::function<core::Result<BGRBitmapPtr>(const std::string& url)>;

// Device geometry the planner lays out for.
struct PageMetrics {
  int64_t DpiX = 0;      // 0 or less: 203
  int64_t DpiY = 0;      // 0 or less: DpiX
  int64_t WidthPx = 0;   // printable width; 0 or less: the paper width
  int64_t HeightPx = 0;  // printable height; 0 or less: the paper height, else A4 height
  // A roll without page length on a very tall device page: one long page per copy.
  bool Continuous = false;
};

// The pages of all copies in printing order (first copy first), each with its commands in
// painting order. Normalises the document first; never fails. loader may be empty, in which
// case "image" operations are skipped. Every text width comes from measurer.
std::vector<Page> PlanDocument(const PageMetrics& metrics, TextMeasurer& measurer,
                               const PictureLoader& loader, const Document& doc);

}  // namespace gdi
