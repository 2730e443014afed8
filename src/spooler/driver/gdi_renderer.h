// The driver output's algorithm over a GdiDevice: open the printer with adjusted settings, read
// its metrics, plan the document measuring with the device's own fonts, and draw every page,
// releasing the job, fonts and device context on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "gdi/document.h"
#include "gdi/layout.h"
#include "spooler/driver/gdi_device.h"

namespace spooler {

inline constexpr const char* kDefaultPageDocName = "Kestrovia Document";

// Loads one picture for the document (FetchLogoDIB in the product), bounded by ctx.
using PictureLoader =
    std::function<core::Result<gdi::BGRBitmapPtr>(const core::Context& ctx, std::string_view url)>;

// Text face for a document language: only the first two letters of the trimmed, lower-cased
// locale count.
std::string faceForLocale(std::string_view locale);

// The fonts of one document on one device context, made once per FontSpec and shared by
// measuring and drawing so that planned and drawn widths agree.
class gdiFontCache : public gdi::TextMeasurer {
 public:
  // newGDIFontCache: the face from the locale; non-antialiased output at 220 dpi or less,
  // where greyed glyph edges only blur thermal print.
  gdiFontCache(GdiDevice& dev, GdiHandle hdc, std::string_view locale, int64_t dpiX);
  ~gdiFontCache() override { Close(); }
  gdiFontCache(const gdiFontCache&) = delete;
  gdiFontCache& operator=(const gdiFontCache&) = delete;

  // The font for spec; a font that could not be made (0) is remembered and not retried.
  GdiHandle Get(const gdi::FontSpec& spec);
  // Fixed-pitch text with East Asian wide characters measures as drawn: the fixed-pitch runs,
  // and two columns (wideCell) for each wide character.
  int64_t MeasureWidth(std::string_view text, const gdi::FontSpec& font) override;
  int64_t wideCell(const gdi::FontSpec& font);
  // Deletes every font made; safe to call again.
  void Close();

  const std::string& faceMain() const { return faceMain_; }
  const std::string& faceMono() const { return faceMono_; }
  uint32_t quality() const { return quality_; }

 private:
  // One run in one font: the system's measure, or the character-count rule when it fails.
  int64_t measureRun(std::string_view text, const gdi::FontSpec& font);

  GdiDevice& dev_;
  GdiHandle hdc_;
  std::string faceMain_;
  std::string faceMono_ = "Consolas";
  uint32_t quality_;
  std::unordered_map<gdi::FontSpec, GdiHandle> fonts_;
};

// The driver's settings with portrait orientation and, for a 4x6in document on a label
// printer (current paper narrower than 150 mm, length or width settable), 4 x 6 inch
// user-defined paper. Nothing when the settings cannot be opened, read or validated.
std::optional<std::vector<uint8_t>> prepareDevMode(GdiDevice& dev, const std::u16string& printer,
                                                   const gdi::Document& doc);

// A device context for the printer, with prepared settings when there are any, else the
// driver's current ones.
core::Result<GdiHandle> createPrinterDC(GdiDevice& dev, const std::string& printer,
                                        const gdi::Document& doc);

int32_t getDeviceCap(GdiDevice& dev, GdiHandle hdc, int index);
gdi::PageMetrics queryPageMetrics(GdiDevice& dev, GdiHandle hdc, const gdi::Document& doc);

// Paints one planned command; rectangles exclusive on the right and bottom, filled with brush.
void drawGDICommand(GdiDevice& dev, GdiHandle hdc, gdiFontCache& fonts, GdiHandle brush,
                    const gdi::DrawCmd& cmd);

// The whole print: normalise, open, plan (pictures within one 5-second budget), draw.
core::Result<void> renderDocument(GdiDevice& dev, const std::string& printer,
                                  const std::string& docName, gdi::Document doc,
                                  const PictureLoader& loadPicture);

}  // namespace spooler
