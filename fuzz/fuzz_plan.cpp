// Arbitrary JSON as a print document, through reading, Normalize and planning: no crash, no
// hang, and the planner's promises hold (at least one page per copy, idempotent Normalize).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "gdi/document.h"
#include "gdi/layout.h"
#include "tests/support/fixed_width_measurer.h"

namespace {

// A roll printer, a framed A4 page, a device that reports nothing, and a tall roll.
constexpr gdi::PageMetrics kDevices[] = {
    {.DpiX = 203, .DpiY = 203, .WidthPx = 576, .HeightPx = 1200},
    {.DpiX = 600, .DpiY = 600, .WidthPx = 4961, .HeightPx = 7016},
    {},
    {.DpiX = 300, .DpiY = 150, .WidthPx = 640, .HeightPx = 9000, .Continuous = true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = gdi::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  gdi::Document n = doc->Normalize();
  if (!(n.Normalize() == n) || n.MarginMM < 1 || n.MarginMM > 20 || n.FontSizePx < 8 ||
      n.FontSizePx > 24 || n.PaperWidthMM < 1 || n.PaperSize.empty() || n.Locale.empty())
    __builtin_trap();
  auto pixel = std::make_shared<gdi::BGRBitmap>(
      gdi::BGRBitmap{.Width = 1, .Height = 1, .Stride = 4, .Pixels = {0, 0, 0, 0}});
  gdi::PictureLoader loader = [&](const std::string& url) -> core::Result<gdi::BGRBitmapPtr> {
    if (url.starts_with("ok")) return pixel;
    return core::fail("not found");
  };
  size_t copies = n.Copies.empty() ? 1 : n.Copies.size();
  for (const auto& m : kDevices) {
    gdi::FixedWidthMeasurer measurer(9);
    auto pages = gdi::PlanDocument(m, measurer, loader, n);
    if (pages.size() < copies) __builtin_trap();
    for (const auto& p : pages)
      if (p.CopyIndex < 1 || p.PageIndex < 1) __builtin_trap();
  }
  return 0;
}
