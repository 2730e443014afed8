#include "spooler/driver/gdi_device_cairo.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/text.h"

namespace spooler {
namespace {

// Success does not clear this, so it means something only straight after a call that reported
// failure.
thread_local std::string tLastError;

// Lets a caller record the message and return in one statement. The default 0 also serves as the
// "no handle" value, while DocumentProperties passes -1.
int32_t failWith(std::string msg, int32_t result = 0) {
  tLastError = std::move(msg);
  return result;
}

// Lies below the handles that State gives out, which start at 0x101, so the two cannot be
// confused.
constexpr GdiHandle kStockBlackBrush = 0x4;
// The number of bytes that DocumentProperties copies or clears, so both of its buffers must be at
// least this large.
constexpr size_t kDevModeWSize = 220;

// One face of a font's fallback list, made into a cairo font when first needed.
struct Face {
  FcPattern* pattern = nullptr;  // owned, ready to render
  // Belongs to pattern and is valid as long as pattern is.
  FcCharSet* charset = nullptr;  // the pattern's
  cairo_scaled_font_t* scaled = nullptr;
};

// A font is the face fontconfig matched and, behind it, the faces it would fall back to for
// characters the first one lacks, as a desktop's text stack does. Shared by every device of
// the process (fontCache), so the cairo fonts are made under its lock.
struct Font {
  std::vector<Face> faces;
  double size = 0;
  bool underline = false;
  std::mutex mu;
  Font() = default;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() {
    for (Face& f : faces) {
      if (f.scaled) cairo_scaled_font_destroy(f.scaled);
      FcPatternDestroy(f.pattern);
    }
  }
  // The cairo font of faces[i]; nullptr when it cannot be made.
  cairo_scaled_font_t* scaled(size_t i) {
    std::lock_guard lock(mu);
    Face& f = faces[i];
    if (f.scaled) return f.scaled;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(f.pattern);
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, size, size);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* opt = cairo_font_options_create();
    // Unhinted metrics: widths measured here are the widths drawn at any scale.
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_NONE);
    f.scaled = cairo_scaled_font_create(face, &fm, &ctm, opt);
    cairo_font_options_destroy(opt);
    cairo_font_face_destroy(face);  // the scaled font holds its own reference
    if (cairo_scaled_font_status(f.scaled) != CAIRO_STATUS_SUCCESS) {
      cairo_scaled_font_destroy(f.scaled);
      f.scaled = nullptr;
    }
    return f.scaled;
  }
  // The face for c: the matched face when it has c, else the one in use when that has it
  // (no needless switch inside a run of fallback text), else the first that has it.
  size_t faceFor(char32_t c, size_t current) const {
    if (FcCharSetHasChar(faces[0].charset, c)) return 0;
    if (current < faces.size() && FcCharSetHasChar(faces[current].charset, c)) return current;
    for (size_t i = 0; i < faces.size(); ++i)
      if (FcCharSetHasChar(faces[i].charset, c)) return i;
    return 0;
  }
};

using FontPtr = std::shared_ptr<Font>;

// What a font is made from; equal keys make the same font.
struct FontKey {
  std::string pattern;
  bool bold = false;
  double size = 0;
  bool underline = false;
  auto operator<=>(const FontKey&) const = default;
};

// The fontconfig sort and the cairo set-up of a font cost about a quarter of a receipt's
// picture: each font is made once for the agent's life. Receipts and documents use a handful
// of faces and sizes; past kFontsKept the oldest made is forgotten (devices holding it keep it).
constexpr size_t kFontsKept = 64;

class FontCache {
 public:
  // The font for key, made now when it is not kept; null (and error set) when none can be.
  FontPtr get(const FontKey& key, std::string& error) {
    std::lock_guard lock(mu_);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    FontPtr f = make(key, error);
    if (!f) return nullptr;
    if (order_.size() >= kFontsKept) {
      fonts_.erase(order_.front());
      order_.erase(order_.begin());
    }
    fonts_[key] = f;
    order_.push_back(key);
    return f;
  }

 private:
  static FontPtr make(const FontKey& key, std::string& error) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(key.pattern.c_str()));
    if (!pat) {
      error = "font pattern " + key.pattern + " not understood";
      return nullptr;
    }
    FcPatternAddInteger(pat, FC_WEIGHT, key.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    // Trimmed: only faces that add characters the ones before them lack.
    FcFontSet* sorted = FcFontSort(nullptr, pat, FcTrue, nullptr, &res);
    auto f = std::make_shared<Font>();
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
      FcPattern* ready = FcFontRenderPrepare(nullptr, pat, sorted->fonts[i]);
      FcCharSet* cs = nullptr;
      if (!ready) continue;
      if (FcPatternGetCharSet(ready, FC_CHARSET, 0, &cs) != FcResultMatch) {
        FcPatternDestroy(ready);
        continue;
      }
      f->faces.push_back({ready, cs, nullptr});
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcPatternDestroy(pat);
    f->size = key.size;
    f->underline = key.underline;
    if (f->faces.empty() || !f->scaled(0)) {
      error = "no font for " + key.pattern;
      return nullptr;
    }
    return f;
  }

  std::mutex mu_;
  std::map<FontKey, FontPtr> fonts_;
  std::vector<FontKey> order_;  // oldest made first
};

FontCache& fontCache() {
  static FontCache* cache = new FontCache;  // never destroyed: devices may outlive main
  return *cache;
}

struct DC {
  std::string queue;
  int32_t widthPx = 0, heightPx = 0;
  double widthPt = 0, heightPt = 0;
  // cairo writes into this string through its address while a document is open, so the DC must not
  // move in that time. The map holds it by unique_ptr for that.
  std::string pdf;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // A handle and not a pointer: it is looked up at each use, so a font deleted meanwhile is just
  // not found.
  GdiHandle font = 0;
  uint32_t textColour = 0;
  std::string docName;
  bool inDoc = false;
  int32_t submittedJob = 0;  // the CUPS job of the last EndDoc
  // Destroying an open surface can still write PDF data. The members are destroyed after this
  // body, so pdf still exists then.
  ~DC() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

cairo_status_t appendPdf(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The settings block is plain bytes with no promised alignment, so the value is copied out and not
// read through a cast pointer.
int16_t read16(const uint8_t* b, size_t off) {
  int16_t v;
  std::memcpy(&v, b + off, 2);
  return v;
}
uint32_t read32(const uint8_t* b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b + off, 4);
  return v;
}

}  // namespace

struct CairoGdiDevice::State {
  std::mutex mu;
  GdiHandle next = 0x100;
  std::map<GdiHandle, std::string> printers;
  std::map<GdiHandle, std::unique_ptr<DC>> dcs;
  std::map<GdiHandle, FontPtr> fonts;

  // The caller must hold mu and stop using the pointer when it lets go, as DeleteDC on another
  // thread may then destroy the object.
  DC* dc(GdiHandle h) {
    auto it = dcs.find(h);
    return it == dcs.end() ? nullptr : it->second.get();
  }
  Font* font(GdiHandle h) {
    auto it = fonts.find(h);
    return it == fonts.end() ? nullptr : it->second.get();
  }
};

CairoGdiDevice::CairoGdiDevice(int32_t dpi) : s_(new State), dpi_(dpi) {}
CairoGdiDevice::~CairoGdiDevice() {
  delete s_;
}

core::Error CairoGdiDevice::lastError() {
  return core::Error(tLastError);
}

// Gives the default paper in tenths of a millimetre, the unit of DEVMODE. CUPS counts in
// hundredths, so an 80 mm roll comes as 8000 and leaves as 800. The result is false when the queue
// is not found, while a queue without a usable default counts as A4.
bool CairoGdiDevice::queuePaper(const std::string& queue, int& width, int& length) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
  if (!dest) return false;
  width = 2100;  // A4 when the queue names no default media
  length = 2970;
  if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
    cups_size_t size{};
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0) {
      width = size.width / 10;
      length = size.length / 10;
    }
    cupsFreeDestInfo(info);
  }
  cupsFreeDests(1, dest);
  return true;
}

namespace {
// The job the base submitPdf made on this thread, for EndDoc to note on its device context.
thread_local int32_t submittedJob = 0;
}  // namespace

core::Result<void> CairoGdiDevice::submitPdf(const std::string& queue, const std::string& docName,
                                             const std::string& pdf) {
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), docName.c_str(), 0, nullptr);
  if (job <= 0) return core::fail(cupsLastErrorString());
  // Noted as soon as the job exists. EndDoc copies it to the device context after the whole
  // submission has succeeded.
  submittedJob = job;
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, docName.c_str(), CUPS_FORMAT_PDF,
                        1) != HTTP_STATUS_CONTINUE) {
    // The text is copied first, because cancelling the job is another CUPS call and can replace
    // the last error.
    std::string err = cupsLastErrorString();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    return core::fail(err);
  }
  constexpr size_t kChunk = 64 * 1024;
  // A PDF of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes.
  for (size_t off = 0; off < pdf.size(); off += kChunk) {
    const size_t n = std::min(kChunk, pdf.size() - off);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data() + off, n) != HTTP_STATUS_CONTINUE) {
      std::string err = cupsLastErrorString();
      // The document request is still open on the connection and has to be ended before the cancel
      // request can be sent.
      cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
      return core::fail(err);
    }
  }
  // IPP numbers plain success and success with ignored or conflicting attributes from 0 to 2, so
  // larger values are treated as failure.
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) > IPP_STATUS_OK_CONFLICTING) {
    return core::fail(cupsLastErrorString());
  }
  return {};
}

// Part of the PDF is written only when the surface is finished, so pdf must stay in place until
// then.
cairo_surface_t* CairoGdiDevice::createSurface(double widthPt, double heightPt, std::string& pdf) {
  return cairo_pdf_surface_create_for_stream(appendPdf, &pdf, widthPt, heightPt);
}

// Called by EndPage before the page is closed. A false result makes EndPage fail.
bool CairoGdiDevice::pageDrawn(cairo_surface_t*) {
  return true;
}

GdiHandle CairoGdiDevice::OpenPrinter(const std::u16string& name) {
  const std::string queue = core::utf16ToUtf8(name);
  int w = 0, l = 0;
  // The sizes are not needed here. The call serves to find out whether the queue exists.
  if (!queuePaper(queue, w, l)) return failWith("The printer name is invalid.");
  std::lock_guard lock(s_->mu);
  GdiHandle h = ++s_->next;
  s_->printers[h] = queue;
  return h;
}

// Follows the Win32 pattern: mode 0 asks for the buffer size, a call without in fills out with the
// queue's defaults, and a call with in hands those settings back accepted.
int32_t CairoGdiDevice::DocumentProperties(GdiHandle printer, const std::u16string&, uint8_t* out,
                                           const uint8_t* in, uint32_t mode) {
  std::string queue;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->printers.find(printer);
    if (it == s_->printers.end()) return failWith("The handle is invalid.", -1);
    queue = it->second;
  }
  if (mode == 0) return kDevModeWSize;
  if (!out) return failWith("The parameter is incorrect.", -1);
  if (in) {
    // The caller may use one buffer for both, and memcpy must not be given overlapping memory.
    if (in != out) std::memcpy(out, in, kDevModeWSize);
    return 1;  // every paper size is valid for a PDF page
  }
  int w = 0, l = 0;
  if (!queuePaper(queue, w, l)) return failWith("The printer name is invalid.", -1);
  std::memset(out, 0, kDevModeWSize);
  const uint16_t size = kDevModeWSize;
  const uint32_t fields = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
  // Paper 0 names no standard size, so the width and length given beside it decide.
  const int16_t portrait = 1, paper = 0, length = int16_t(l), width = int16_t(w);
  std::memcpy(out + 68, &size, 2);
  std::memcpy(out + kDmFieldsOffset, &fields, 4);
  std::memcpy(out + kDmOrientationOffset, &portrait, 2);
  std::memcpy(out + kDmPaperSizeOffset, &paper, 2);
  std::memcpy(out + kDmPaperLengthOffset, &length, 2);
  std::memcpy(out + kDmPaperWidthOffset, &width, 2);
  return 1;
}

void CairoGdiDevice::ClosePrinter(GdiHandle printer) {
  std::lock_guard lock(s_->mu);
  s_->printers.erase(printer);
}

GdiHandle CairoGdiDevice::CreateDC(const std::u16string& driver, const std::u16string& device,
                                   const uint8_t* devMode) {
  if (driver != u"WINSPOOL") return failWith("The parameter is incorrect.");
  auto dc = std::make_unique<DC>();
  dc->queue = core::utf16ToUtf8(device);
  int w = 0, l = 0;
  if (!queuePaper(dc->queue, w, l)) return failWith("The printer name is invalid.");
  if (devMode) {
    const uint32_t fields = read32(devMode, kDmFieldsOffset);
    // A size in the settings replaces the queue's own only when its field bit is set and the value
    // is above zero. Width and length are judged separately.
    if ((fields & kDmPaperWidth) && read16(devMode, kDmPaperWidthOffset) > 0)
      w = read16(devMode, kDmPaperWidthOffset);
    if ((fields & kDmPaperLength) && read16(devMode, kDmPaperLengthOffset) > 0)
      l = read16(devMode, kDmPaperLengthOffset);
  }
  // For 80 mm paper w is 800. At 203 dpi that makes 639 pixels, and 226.8 points for the PDF page.
  dc->widthPx = int32_t(std::lround(w / 254.0 * dpi_));
  dc->heightPx = int32_t(std::lround(l / 254.0 * dpi_));
  dc->widthPt = w / 254.0 * 72;
  dc->heightPt = l / 254.0 * 72;
  std::lock_guard lock(s_->mu);
  GdiHandle h = ++s_->next;
  s_->dcs[h] = std::move(dc);
  return h;
}

void CairoGdiDevice::DeleteDC(GdiHandle dc) {
  std::lock_guard lock(s_->mu);
  // A document still open is dropped with the DC and does not reach CUPS.
  s_->dcs.erase(dc);
}

int32_t CairoGdiDevice::GetDeviceCaps(GdiHandle h, int index) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc) return 0;
  switch (index) {
    case kLogPixelsX:
    case kLogPixelsY:
      return dpi_;
    // The whole page counts as printable, with no unprintable margin taken off.
    case kHorzRes:
      return dc->widthPx;
    case kVertRes:
      return dc->heightPx;
  }
  return 0;
}

int32_t CairoGdiDevice::StartDoc(GdiHandle h, const std::u16string& docName) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc) return failWith("The handle is invalid.");
  // A second document would overwrite the surface and context of the first, which could then not
  // be released.
  if (dc->inDoc) return failWith("The printer is busy.");
  dc->pdf.clear();
  dc->surface = createSurface(dc->widthPt, dc->heightPt, dc->pdf);
  dc->cr = cairo_create(dc->surface);
  if (cairo_status(dc->cr) != CAIRO_STATUS_SUCCESS) {
    std::string err = cairo_status_to_string(cairo_status(dc->cr));
    cairo_destroy(dc->cr);
    cairo_surface_destroy(dc->surface);
    // Both pointers must be cleared, or the destructor of DC would release them a second time.
    dc->cr = nullptr;
    dc->surface = nullptr;
    return failWith(err);
  }
  // Device pixels, as the planner lays out, mapped onto PDF points.
  cairo_scale(dc->cr, 72.0 / dpi_, 72.0 / dpi_);
  dc->docName = core::utf16ToUtf8(docName);
  dc->inDoc = true;
  // Just means success. The job number does not exist until EndDoc has submitted the PDF, and
  // JobId gives it then.
  return 1;
}

int32_t CairoGdiDevice::EndDoc(GdiHandle h) {
  std::string queue, docName, pdf;
  {
    std::lock_guard lock(s_->mu);
    DC* dc = s_->dc(h);
    if (!dc || !dc->inDoc) return failWith("The handle is invalid.");
    // Finishing writes the end of the PDF into dc->pdf, so it must come before the status is read
    // and the string is moved out.
    cairo_surface_finish(dc->surface);
    const cairo_status_t st = cairo_surface_status(dc->surface);
    cairo_destroy(dc->cr);
    cairo_surface_destroy(dc->surface);
    dc->cr = nullptr;
    dc->surface = nullptr;
    // Reset before the status is judged, so the DC can start another document even after a failed
    // one.
    dc->inDoc = false;
    if (st != CAIRO_STATUS_SUCCESS) return failWith(cairo_status_to_string(st));
    queue = dc->queue;
    docName = dc->docName;
    pdf = std::move(dc->pdf);
  }
  // The job reaches CUPS only complete, so an aborted document leaves nothing in the queue.
  submittedJob = 0;
  if (auto r = submitPdf(queue, docName, pdf); !r) return failWith(r.error().message);
  std::lock_guard lock(s_->mu);
  // The lock was released during the submission, so the DC may be gone and is looked up again. The
  // number stays 0 when submitPdf noted no job, which JobId's callers read as unknown.
  if (DC* dc = s_->dc(h)) dc->submittedJob = submittedJob;
  return 1;
}

int32_t CairoGdiDevice::JobId(GdiHandle h, int32_t) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  return dc ? dc->submittedJob : 0;
}

int32_t CairoGdiDevice::AbortDoc(GdiHandle h) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return 0;
  cairo_destroy(dc->cr);
  cairo_surface_destroy(dc->surface);
  dc->cr = nullptr;
  dc->surface = nullptr;
  // Cleared after the surface is destroyed, since that step may still append to the string.
  dc->pdf.clear();
  dc->inDoc = false;
  return 1;
}

int32_t CairoGdiDevice::StartPage(GdiHandle h) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return failWith("The handle is invalid.");
  // A cairo PDF surface has a page open from the start and again after each cairo_show_page, so
  // there is nothing to begin.
  return 1;
}

int32_t CairoGdiDevice::EndPage(GdiHandle h) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return failWith("The handle is invalid.");
  // Brings pending drawing onto the surface before pageDrawn looks at it. The page is then written
  // out, which leaves an empty one for the next drawing.
  cairo_surface_flush(dc->surface);
  if (!pageDrawn(dc->surface)) return failWith("The page could not be kept.");
  cairo_show_page(dc->cr);
  if (cairo_status(dc->cr) != CAIRO_STATUS_SUCCESS)
    return failWith(cairo_status_to_string(cairo_status(dc->cr)));
  return 1;
}

// Text is always drawn with a transparent background and bitmaps are resampled smoothly.
void CairoGdiDevice::SetBkMode(GdiHandle, int) {}
void CairoGdiDevice::SetStretchBltMode(GdiHandle, int) {}

GdiHandle CairoGdiDevice::GetStockObject(int index) {
  return index == kBlackBrush ? kStockBlackBrush : 0;
}

// The Windows face names are replaced by generic families. For the Asian faces the language
// matters, because Chinese, Japanese and Korean fonts draw many of the same characters
// differently.
std::string CairoGdiDevice::fontPatternFor(const std::string& face) {
  if (face == "Consolas") return "monospace";
  if (face == "Microsoft YaHei UI") return "sans-serif:lang=zh-cn";
  if (face == "Yu Gothic UI") return "sans-serif:lang=ja";
  if (face == "Malgun Gothic") return "sans-serif:lang=ko";
  return "sans-serif";
}

GdiHandle CairoGdiDevice::CreateFont(const GdiFontParams& p) {
  FontKey key{.pattern = fontPatternFor(core::utf16ToUtf8(p.faceName)),
              .bold = p.weight >= 600,
              // A negative height asks for the character (em) height, as GDI reads it.
              .size = p.height < 0 ? -p.height : (p.height > 0 ? p.height * 0.8 : 12),
              .underline = p.underline != 0};
  std::string error;
  FontPtr f = fontCache().get(key, error);
  if (!f) return failWith(error);
  std::lock_guard lock(s_->mu);
  GdiHandle h = ++s_->next;
  s_->fonts[h] = std::move(f);
  return h;
}

GdiHandle CairoGdiDevice::SelectObject(GdiHandle h, GdiHandle obj) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc) return 0;
  GdiHandle prev = dc->font;
  // Selecting 0 is allowed, because 0 is returned as the previous object when no font was selected
  // and callers hand that value back. A handle that is no font, such as the brush, leaves the font
  // as it is.
  if (obj == 0 || s_->font(obj)) dc->font = obj;
  return prev;
}

void CairoGdiDevice::DeleteObject(GdiHandle obj) {
  std::lock_guard lock(s_->mu);
  // A DC that still has this font selected then draws no text, and measuring with it fails.
  s_->fonts.erase(obj);
}

void CairoGdiDevice::SetTextColor(GdiHandle h, uint32_t colour) {
  std::lock_guard lock(s_->mu);
  if (DC* dc = s_->dc(h)) dc->textColour = colour;
}

namespace {

// Glyphs of one face, ready to show.
struct GlyphRun {
  // Borrowed from the Font, so a run must not outlive it. The callers hold the lock for as long as
  // they use the runs.
  cairo_scaled_font_t* font;
  std::vector<cairo_glyph_t> glyphs;
};

// Glyphs of utf8 laid out from (x, baseline) with the faces' own advances, each character in
// the first face of the font that has it. Returns the runs and the total advance.
double shape(Font& f, double x, double y, const std::string& utf8, std::vector<GlyphRun>& runs) {
  const double x0 = x;
  size_t face = 0;
  // Collects neighbouring characters that share a face. If "A字B" has 字 only in face 2, flush runs
  // at both changes and at the end, which gives three runs.
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    cairo_scaled_font_t* sf = f.scaled(face);
    // A fallback face that cannot be loaded gives way to the matched one, so the text still takes
    // up room.
    if (!sf) sf = f.scaled(0);
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    if (sf &&
        cairo_scaled_font_text_to_glyphs(sf, x, y, piece.data(), int(piece.size()), &glyphs, &n,
                                         nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
      cairo_text_extents_t te;
      cairo_scaled_font_glyph_extents(sf, glyphs, n, &te);
      runs.push_back({sf, std::vector<cairo_glyph_t>(glyphs, glyphs + n)});
      // The next piece starts where this one ends. A piece that could not be turned into glyphs
      // adds neither a run nor width.
      x += te.x_advance;
    }
    cairo_glyph_free(glyphs);
    piece.clear();
  };
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    // decodeRune moves i past the character, so the bytes from start to i are exactly that
    // character.
    const size_t want = f.faceFor(core::decodeRune(utf8, i), face);
    if (want != face) {
      flush();
      face = want;
    }
    piece.append(utf8, start, i - start);
  }
  flush();
  return x - x0;
}

}  // namespace

void CairoGdiDevice::TextOut(GdiHandle h, int32_t x, int32_t y, const std::u16string& text) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return;
  Font* f = s_->font(dc->font);
  if (!f) return;  // no font could be made: GDI would use the DC's default; we draw nothing
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(f->scaled(0), &fe);
  const double baseline = y + fe.ascent;  // GDI places the top of the character cell at y
  std::vector<GlyphRun> runs;
  const double advance = shape(*f, x, baseline, core::utf16ToUtf8(text), runs);
  const uint32_t c = dc->textColour;
  // The lowest byte is red, as in a Win32 COLORREF: 0x0000FF is pure red and 0xFF0000 pure blue.
  cairo_set_source_rgb(dc->cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
  for (const GlyphRun& run : runs) {
    cairo_set_scaled_font(dc->cr, run.font);
    cairo_show_glyphs(dc->cr, run.glyphs.data(), int(run.glyphs.size()));
  }
  if (f->underline && advance > 0) {
    const double t = std::max(1.0, f->size / 14);
    cairo_rectangle(dc->cr, x, baseline + f->size * 0.1, advance, t);
    cairo_fill(dc->cr);
  }
}

int32_t CairoGdiDevice::GetTextExtentPoint32(GdiHandle h, const std::u16string& text,
                                             gdiSize& size) {
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc) return failWith("The handle is invalid.");
  Font* f = s_->font(dc->font);
  if (!f) return failWith("No font is selected.");
  std::vector<GlyphRun> runs;
  // The same shaping as in TextOut, so the measured width is the drawn one, rounded to whole
  // pixels. No open document is needed, so text can be measured before StartDoc.
  const double advance = shape(*f, 0, 0, core::utf16ToUtf8(text), runs);
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(f->scaled(0), &fe);
  size.CX = int32_t(std::lround(advance));
  size.CY = int32_t(std::lround(fe.height));
  return 1;
}

void CairoGdiDevice::StretchDIBits(GdiHandle h, int32_t x, int32_t y, int32_t w, int32_t hgt,
                                   int32_t, int32_t, int32_t srcW, int32_t srcH,
                                   const uint8_t* bits, const bitmapInfoHeader& header, uint32_t,
                                   uint32_t) {
  // Accepts bottom-up bitmaps of 24 bits per pixel. A negative height, which means top-down rows,
  // is ignored like an empty size.
  if (header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight <= 0 || srcW <= 0 ||
      srcH <= 0 || w <= 0 || hgt <= 0)
    return;
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return;
  const int bw = header.biWidth, bh = header.biHeight;
  // DIB rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16.
  const int srcStride = 4 * ((3 * bw + 3) / 4);
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bw, bh);
  unsigned char* dst = cairo_image_surface_get_data(img);
  const int dstStride = cairo_image_surface_get_stride(img);
  cairo_surface_flush(img);
  for (int row = 0; row < bh; ++row) {
    const uint8_t* s = bits + size_t(bh - 1 - row) * srcStride;  // bottom-up source rows
    auto* d = reinterpret_cast<uint32_t*>(dst + size_t(row) * dstStride);
    for (int col = 0; col < bw; ++col) {
      // The source bytes are blue, green, red, while cairo wants one 32-bit number with red in
      // bits 16 to 23.
      d[col] = (uint32_t(s[3 * col + 2]) << 16) | (uint32_t(s[3 * col + 1]) << 8) | s[3 * col];
    }
  }
  // cairo has to be told that the pixels were changed behind its back, or it may use what it had
  // before.
  cairo_surface_mark_dirty(img);
  // Keeps the clip and the scale below from affecting later drawing on the page.
  cairo_save(dc->cr);
  cairo_rectangle(dc->cr, x, y, w, hgt);
  cairo_clip(dc->cr);
  cairo_translate(dc->cr, x, y);
  // One source pixel covers w / srcW device pixels: a source 100 wide drawn 300 wide is scaled by
  // 3.
  cairo_scale(dc->cr, double(w) / srcW, double(hgt) / srcH);
  cairo_set_source_surface(dc->cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(dc->cr), CAIRO_FILTER_GOOD);
  cairo_paint(dc->cr);
  cairo_restore(dc->cr);
  cairo_surface_destroy(img);
}

void CairoGdiDevice::FillRect(GdiHandle h, const gdiRect& r, GdiHandle) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  std::lock_guard lock(s_->mu);
  DC* dc = s_->dc(h);
  if (!dc || !dc->inDoc) return;
  // The brush handle is not looked at. Black is the one stock brush that GetStockObject gives out.
  cairo_set_source_rgb(dc->cr, 0, 0, 0);
  cairo_rectangle(dc->cr, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  cairo_fill(dc->cr);
}

GdiDevice& systemGdiDevice() {
  // Made on the first call and shared by all callers. C++ guarantees that this happens once, even
  // with several threads.
  static CairoGdiDevice dev;
  return dev;
}

}  // namespace spooler
