// The driver output's whole algorithm, over GdiDevice: open the printer with label-adjusted
// settings (the DEVMODE kept as an opaque block), read resolution and printable area, plan
// measuring with the device's fonts (gdiFontCache, one font per FontSpec), fetch pictures
// within one 5-second budget, draw every command, and release job, fonts and device context on
// every way out. Fixed-pitch text is split by the font cache: East Asian wide characters are
// measured and drawn in an East Asian face (the locale's, else Microsoft YaHei UI), each
// centred in two columns as receipt printers print them, so planned widths hold.
#include "spooler/driver/gdi_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/text.h"

namespace spooler {
namespace {

// Runs a clean-up step when the scope ends, unless released.
class Defer {
 public:
  explicit Defer(std::function<void()> f) : f_(std::move(f)) {}
  ~Defer() {
    if (f_) f_();
  }
  void release() { f_ = nullptr; }
  // A copy would run the same clean-up step twice.
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  std::function<void()> f_;
};

// The offset isn't checked here; prepareDevMode refuses short buffers before reading. Copying
// bytes avoids an unaligned access.
int16_t readI16(const std::vector<uint8_t>& b, size_t off) {
  int16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
uint32_t readU32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
void writeI16(std::vector<uint8_t>& b, size_t off, int16_t v) {
  std::memcpy(b.data() + off, &v, 2);
}
void writeU32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  std::memcpy(b.data() + off, &v, 4);
}

// Narrows without clamping, so values must already fit in 32 bits.
int32_t i32(int64_t v) {
  return static_cast<int32_t>(v);
}

// Takes edges, not a width and height, so callers pass sums such as X + W.
void fill(GdiDevice& dev, GdiHandle hdc, GdiHandle brush, int64_t l, int64_t t, int64_t r,
          int64_t b) {
  dev.FillRect(hdc, gdiRect{i32(l), i32(t), i32(r), i32(b)}, brush);
}

// A piece of fixed-pitch text: a run the fixed-pitch face draws, or one East Asian wide
// character, which it has no glyph for.
struct MonoPiece {
  // A view into the text given to monoPieces, valid only while that text lives.
  std::string_view text;
  bool wide = false;
};

std::vector<MonoPiece> monoPieces(std::string_view text) {
  std::vector<MonoPiece> out;
  size_t runStart = 0;
  // The loop has no step of its own: decodeRune moves i past the character it reads, and at
  // remembers where that character began. "AB", a wide character and "C" give three pieces, the
  // middle one marked wide.
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!core::isEastAsianWide(core::decodeRune(text, i))) continue;
    // Skips the empty run that would arise when text starts with a wide character or two of them
    // are adjacent.
    if (at > runStart) out.push_back({text.substr(runStart, at - runStart)});
    out.push_back({text.substr(at, i - at), true});
    runStart = i;
  }
  if (runStart < text.size()) out.push_back({text.substr(runStart)});
  return out;
}

bool hasWide(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (core::isEastAsianWide(core::decodeRune(text, i))) return true;
  return false;
}

// The face for the wide characters of fixed-pitch text: the document's own when its language
// is East Asian, else a Chinese UI face (its ideographs and kana). Not the Latin UI face: that
// has them only through the system's font links, which not every printer driver follows.
std::string wideFaceFor(std::string_view locale) {
  std::string face = faceForLocale(locale);
  return face == faceForLocale("") ? faceForLocale("zh") : face;
}

}  // namespace

// Only the first two letters count, after trimming and lowercasing, so "zh-CN" and "ZH_tw" choose
// the same face. An empty or other locale gets the last one.
std::string faceForLocale(std::string_view locale) {
  const std::string l = core::asciiLower(core::trim(locale));
  const std::string_view p = std::string_view(l).substr(0, 2);
  if (p == "zh") return "Microsoft YaHei UI";
  if (p == "ja") return "Yu Gothic UI";
  if (p == "ko") return "Malgun Gothic";
  return "Segoe UI";
}

gdiFontCache::gdiFontCache(GdiDevice& dev, GdiHandle hdc, std::string_view locale, int64_t dpiX)
    : dev_(dev),
      hdc_(hdc),
      faceMain_(faceForLocale(locale)),
      faceWide_(wideFaceFor(locale)),
      quality_(dpiX <= 220 ? 3 : 0) {}

GdiHandle gdiFontCache::Get(const gdi::FontSpec& spec) {
  if (auto it = fonts_.find(spec); it != fonts_.end()) return it->second;
  GdiHandle h = make(spec, spec.Mono ? faceMono_ : faceMain_);
  fonts_.emplace(spec, h);
  return h;
}

GdiHandle gdiFontCache::GetWide(const gdi::FontSpec& spec) {
  if (auto it = wideFonts_.find(spec); it != wideFonts_.end()) return it->second;
  GdiHandle h = make(spec, faceWide_);
  wideFonts_.emplace(spec, h);
  return h;
}

GdiHandle gdiFontCache::make(const gdi::FontSpec& spec, const std::string& face) {
  GdiFontParams p;
  p.height = -i32(spec.HeightPx);
  p.width = i32(spec.WidthPx);
  p.weight = spec.Bold ? 700 : 400;
  p.underline = spec.Underline ? 1 : 0;
  p.charSet = 1;
  p.outPrecision = 4;
  p.quality = quality_;
  p.faceName = core::utf8ToUtf16(face).value_or(u"");
  return dev_.CreateFont(p);
}

int64_t gdiFontCache::MeasureWidth(std::string_view text, const gdi::FontSpec& font) {
  if (!font.Mono || !hasWide(text)) return measureRun(text, font, Get(font));
  // Wide characters take two columns, as on a receipt printer, so columns laid out with
  // blanks stay aligned after them.
  int64_t w = 0;
  for (const auto& piece : monoPieces(text))
    w += piece.wide ? wideCell(font) : measureRun(piece.text, font, Get(font));
  return w;
}

int64_t gdiFontCache::wideCell(const gdi::FontSpec& font) {
  return measureRun("00", font, Get(font));
}

int64_t gdiFontCache::MeasureWide(std::string_view text, const gdi::FontSpec& font) {
  return measureRun(text, font, GetWide(font));
}

int64_t gdiFontCache::measureRun(std::string_view text, const gdi::FontSpec& font, GdiHandle f) {
  if (text.empty()) return 0;
  auto wide = core::utf8ToUtf16(text);
  if (!wide) return 0;
  GdiHandle prev = dev_.SelectObject(hdc_, f);
  Defer restore([&] { dev_.SelectObject(hdc_, prev); });
  gdiSize sz;
  if (dev_.GetTextExtentPoint32(hdc_, *wide, sz) != 0) return sz.CX;
  return static_cast<int64_t>(core::codePoints(text).size()) * font.HeightPx / 2;
}

void gdiFontCache::Close() {
  for (auto* fonts : {&fonts_, &wideFonts_}) {
    for (auto& [spec, h] : *fonts) {
      if (h != 0) dev_.DeleteObject(h);
    }
    fonts->clear();
  }
}

// Fetches the driver's settings, edits them and has the driver merge the result. An empty return
// isn't fatal: createPrinterDC then goes on with the defaults.
std::optional<std::vector<uint8_t>> prepareDevMode(GdiDevice& dev, const std::u16string& printer,
                                                   const gdi::Document& doc) {
  GdiHandle h = dev.OpenPrinter(printer);
  if (h == 0) return std::nullopt;
  Defer close([&] { dev.ClosePrinter(h); });

  // Mode 0 with null buffers only asks for the size, which includes the driver's private data and
  // so varies by printer.
  const int32_t size = dev.DocumentProperties(h, printer, nullptr, nullptr, 0);
  if (size < 1 || size < static_cast<int32_t>(kDevModeMinSize)) return std::nullopt;
  std::vector<uint8_t> dm(static_cast<size_t>(size), 0);
  if (dev.DocumentProperties(h, printer, dm.data(), nullptr, kDmOutBuffer) < 0) {
    return std::nullopt;
  }

  const uint32_t fields = readU32(dm, kDmFieldsOffset);
  writeU32(dm, kDmFieldsOffset, fields | kDmOrientation);
  writeI16(dm, kDmOrientationOffset, 1);  // portrait
  // Label printers report a narrow current paper; office printers (A4, Letter) are left alone.
  const bool sizeSettable = (fields & (kDmPaperLength | kDmPaperWidth)) != 0;
  // Widths are in tenths of a millimetre: a 4 inch label (1016) passes the limit, A4 (2100)
  // doesn't.
  if (doc.PaperSize == "4x6in" && sizeSettable && readI16(dm, kDmPaperWidthOffset) < 1500) {
    writeI16(dm, kDmPaperSizeOffset, 256);  // user-defined
    // 6 in x 25.4 = 152.4 mm, hence 1524; 4 in gives 1016.
    writeI16(dm, kDmPaperLengthOffset, 1524);
    writeI16(dm, kDmPaperWidthOffset, 1016);
    // The driver heeds only members whose bit is set here, so the new paper values need their
    // flags.
    writeU32(dm, kDmFieldsOffset,
             fields | kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth);
  }

  // The same buffer is input and output, so dm ends up holding what the driver accepted, which may
  // differ from the request.
  if (dev.DocumentProperties(h, printer, dm.data(), dm.data(), kDmInBuffer | kDmOutBuffer) < 0) {
    return std::nullopt;
  }
  return dm;
}

// The caller owns the returned context and must delete it. If the prepared settings are
// unavailable or refused, a second attempt uses the printer's defaults, and a failure there is the
// one reported.
core::Result<GdiHandle> createPrinterDC(GdiDevice& dev, const std::string& printer,
                                        const gdi::Document& doc) {
  const std::u16string driver = u"WINSPOOL";
  auto name = core::utf8ToUtf16(printer);
  if (!name) return core::fail(name.error());
  if (auto dm = prepareDevMode(dev, *name, doc)) {
    if (GdiHandle dc = dev.CreateDC(driver, *name, dm->data()); dc != 0) return dc;
  }
  GdiHandle dc = dev.CreateDC(driver, *name, nullptr);
  if (dc == 0) {
    return core::failWrap("CreateDCW(" + core::quote(printer) + ") failed", dev.lastError());
  }
  return dc;
}

int32_t getDeviceCap(GdiDevice& dev, GdiHandle hdc, int index) {
  return dev.GetDeviceCaps(hdc, index);
}

// Missing resolutions get a fallback, vertical from horizontal, so later arithmetic never sees
// zero dpi. At 203 dpi the roll limit is 18 x 203 = 3654 px, and a page must be longer than that.
gdi::PageMetrics queryPageMetrics(GdiDevice& dev, GdiHandle hdc, const gdi::Document& doc) {
  gdi::PageMetrics m;
  m.DpiX = getDeviceCap(dev, hdc, kLogPixelsX);
  if (m.DpiX <= 0) m.DpiX = 203;
  m.DpiY = getDeviceCap(dev, hdc, kLogPixelsY);
  if (m.DpiY <= 0) m.DpiY = m.DpiX;
  m.WidthPx = getDeviceCap(dev, hdc, kHorzRes);
  m.HeightPx = getDeviceCap(dev, hdc, kVertRes);
  // A device page longer than 18 inches is a roll: print a roll document as one long page.
  m.Continuous = doc.PaperHeightMM == 0 && 18 * m.DpiY < m.HeightPx;
  return m;
}

void drawGDICommand(GdiDevice& dev, GdiHandle hdc, gdiFontCache& fonts, GdiHandle brush,
                    const gdi::DrawCmd& c) {
  const int64_t t = c.Thickness < 1 ? 1 : c.Thickness;
  const int64_t left = i32(c.X), top = i32(c.Y), width = i32(c.W), height = i32(c.H),
                right = i32(c.X2);
  switch (c.Kind) {
    case gdi::DrawCmdKind::Line:
      if (!c.Dashed) {
        fill(dev, hdc, brush, left, top, right, top + t);
      } else {
        for (int64_t x = left; x < right; x += 10 * t) {
          fill(dev, hdc, brush, x, top, std::min(x + 6 * t, right), top + t);
        }
      }
      break;
    case gdi::DrawCmdKind::Text: {
      if (c.Text.empty() || !core::utf8ToUtf16(c.Text)) break;
      auto draw = [&](std::string_view text, GdiHandle font, int64_t x) {
        GdiHandle prev = dev.SelectObject(hdc, font);
        dev.SetTextColor(hdc, c.Invert ? 0xFFFFFFu : 0u);
        dev.TextOut(hdc, i32(x), i32(top), core::utf8ToUtf16(text).value_or(u""));
        dev.SelectObject(hdc, prev);
      };
      if (!c.Font.Mono || !hasWide(c.Text)) {
        draw(c.Text, fonts.Get(c.Font), left);
        break;
      }
      // Measured the same way: fixed-pitch runs, and each wide character centred in its two
      // columns, drawn in the face that has it.
      int64_t x = left;
      const int64_t cell = fonts.wideCell(c.Font);
      for (const auto& piece : monoPieces(c.Text)) {
        if (piece.wide) {
          const int64_t w = fonts.MeasureWide(piece.text, c.Font);
          draw(piece.text, fonts.GetWide(c.Font), x + std::max<int64_t>(0, (cell - w) / 2));
          x += cell;
        } else {
          draw(piece.text, fonts.Get(c.Font), x);
          x += fonts.MeasureWidth(piece.text, c.Font);
        }
      }
      break;
    }
    case gdi::DrawCmdKind::FillRect:
      fill(dev, hdc, brush, left, top, left + width, top + height);
      break;
    case gdi::DrawCmdKind::StrokeRect:
      // Four bands inside the box, so the frame never grows past the planned size.
      fill(dev, hdc, brush, left, top, left + width, top + t);
      fill(dev, hdc, brush, left, top + height - t, left + width, top + height);
      fill(dev, hdc, brush, left, top, left + t, top + height);
      fill(dev, hdc, brush, left + width - t, top, left + width, top + height);
      break;
    case gdi::DrawCmdKind::Bitmap: {
      const auto& bmp = c.Bitmap;
      if (!bmp || bmp->Pixels.empty() || width < 1 || height < 1) break;
      bitmapInfoHeader bih;
      bih.biWidth = i32(bmp->Width);
      bih.biHeight = i32(bmp->Height);
      bih.biSizeImage = static_cast<uint32_t>(bmp->Pixels.size());
      dev.StretchDIBits(hdc, i32(left), i32(top), i32(width), i32(height), 0, 0, i32(bmp->Width),
                        i32(bmp->Height), bmp->Pixels.data(), bih, kDibRgbColors, kSrcCopy);
      break;
    }
  }
}

core::Result<void> renderDocument(GdiDevice& dev, const std::string& printer,
                                  const std::string& docName, gdi::Document input,
                                  const PictureLoader& loadPicture, int32_t* jobId) {
  const gdi::Document doc = input.Normalize();
  auto dcr = createPrinterDC(dev, printer, doc);
  if (!dcr) return core::fail(dcr.error());
  const GdiHandle hdc = *dcr;
  // Declared first, so it runs last: the device context outlives every other clean-up.
  Defer deleteDC([&] { dev.DeleteDC(hdc); });

  const gdi::PageMetrics m = queryPageMetrics(dev, hdc, doc);
  gdiFontCache fonts(dev, hdc, doc.Locale, m.DpiX);
  Defer closeFonts([&] { fonts.Close(); });

  // All pictures of the document share one budget.
  auto [picCtx, cancelPictures] =
      core::withTimeout(core::Context::background(), std::chrono::seconds(5));
  Defer releaseDeadline([cancel = cancelPictures] { cancel(); });
  gdi::PictureLoader loader;
  if (loadPicture) {
    loader = [&, ctx = picCtx](const std::string& url) { return loadPicture(ctx, url); };
  }

  auto planned = gdi::planDocumentWithin(m, fonts, loader, doc, gdi::kMaxPlannedCommands);
  if (!planned) return core::fail(planned.error());
  const std::vector<gdi::Page>& pages = *planned;
  if (pages.empty()) return {};

  const std::string& name = core::trim(docName).empty() ? kDefaultPageDocName : docName;
  auto wideName = core::utf8ToUtf16(name);
  if (!wideName) return core::fail(wideName.error());

  if (jobId) *jobId = 0;
  const int32_t started = dev.StartDoc(hdc, *wideName);
  if (started <= 0) {
    return core::failWrap("StartDocW(" + core::quote(printer) + ") failed", dev.lastError());
  }
  // Until EndDoc succeeds, leaving means a half job: abort it so nothing partial prints.
  Defer abortJob([&] { dev.AbortDoc(hdc); });

  const GdiHandle brush = dev.GetStockObject(kBlackBrush);
  for (const gdi::Page& page : pages) {
    if (dev.StartPage(hdc) <= 0) return core::failWrap("StartPage failed", dev.lastError());
    dev.SetBkMode(hdc, kBkTransparent);
    dev.SetStretchBltMode(hdc, kStretchHalftone);
    for (const gdi::DrawCmd& cmd : page.Commands) drawGDICommand(dev, hdc, fonts, brush, cmd);
    if (dev.EndPage(hdc) <= 0) return core::failWrap("EndPage failed", dev.lastError());
  }
  if (dev.EndDoc(hdc) <= 0) return core::failWrap("EndDoc failed", dev.lastError());
  abortJob.release();
  if (jobId) *jobId = dev.JobId(hdc, started);
  return {};
}

}  // namespace spooler
