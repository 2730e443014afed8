// The print document sent by the store for driver-rendered jobs, and the planned pages the
// renderer draws. Plain values only: nothing here does input or output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_read.h"

namespace gdi {

// One layout operation of a copy. Unused members stay empty, false or zero.
struct IROp {
  std::string Op{};  // "text", "columns", "divider", "spacer", "barcode", "qr", "image", "feed_cut"
  std::string Text{};
  std::string Left{};
  std::string Right{};
  std::string Align{};  // "left" (default), "center", "right"
  std::string Scale{};  // "1x1" (default), "1x2", "2x1", "2x2"
  bool Bold = false;
  bool Invert = false;
  bool Underline = false;
  bool Box = false;
  std::string Pattern{};  // "solid", "double", "stars"; anything else is dashed
  int64_t Lines = 0;
  std::string Value{};
  std::string Caption{};
  std::string Size{};  // "sm", "lg"; anything else is the middle size
  // "qr": error-correction level "L", "Q" or "H"; anything else is "M".
  std::string Level{};
  std::string URL{};
  int64_t MaxWidthPct = 0;
  int64_t MaxHeightPx = 0;
  // "text" in the fixed-pitch face, at the largest size (up to the ordinary one) at which the
  // document's CharsPerLine columns fit the line, so text laid out with blanks keeps its
  // columns. Set by the built-in fallback document; not part of the store's JSON.
  bool Mono = false;

  bool operator==(const IROp&) const = default;
};

struct IRCopy {
  int64_t CopyIndex = 0;  // 1-based; 0 or less means the copy's position in the list
  std::vector<IROp> Ops{};

  bool operator==(const IRCopy&) const = default;
};

struct Document {
  int64_t Version = 0;
  std::string PaperSize{};  // "a4", "58mm", "80mm", "4x6in"; other names behave like 80 mm
  int64_t PaperWidthMM = 0;
  int64_t PaperHeightMM = 0;  // 0: a roll without a fixed page length
  int64_t MarginMM = 0;
  int64_t FontSizePx = 0;
  int64_t CharsPerLine = 0;
  std::string Locale{};
  std::vector<IRCopy> Copies{};

  // The document with every default filled in. Idempotent; Version and Copies pass through.
  Document Normalize() const;

  bool operator==(const Document&) const = default;
};

// Reading is lenient (keys in any letter case, unknown keys ignored, missing or null keys keep
// their defaults); a value of the wrong JSON type is an error naming the field. The store's
// answers are read with core::json::Typing::Php.
core::Result<Document> documentFromJSON(const nlohmann::json& j,
                                        core::json::Typing typing = core::json::Typing::Exact);
core::Result<IRCopy> irCopyFromJSON(const nlohmann::json& j,
                                    core::json::Typing typing = core::json::Typing::Exact);
core::Result<IROp> irOpFromJSON(const nlohmann::json& j,
                                core::json::Typing typing = core::json::Typing::Exact);
core::Result<Document> parseDocument(std::string_view text);

// Writing: every Document and IRCopy key is present; an IROp writes "op" and only the members
// that are not empty, false or zero.
nlohmann::ordered_json documentToJSON(const Document& d);
nlohmann::ordered_json irCopyToJSON(const IRCopy& c);
nlohmann::ordered_json irOpToJSON(const IROp& op);

// ---- Planned pages ----

// A font request. Equal requests share one device font.
struct FontSpec {
  int64_t HeightPx = 0;  // character height in pixels
  int64_t WidthPx = 0;   // average character width; 0 lets the face choose
  bool Bold = false;
  bool Underline = false;
  bool Mono = false;  // the fixed-pitch face

  bool operator==(const FontSpec&) const = default;
};

// A picture ready for the device: bottom-up rows of blue, green, red bytes, each row padded
// with zeros to a multiple of 4 bytes (Stride), Stride * Height bytes in all.
struct BGRBitmap {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Stride = 0;
  std::vector<uint8_t> Pixels{};

  bool empty() const { return Width <= 0 || Height <= 0; }
};
// Bitmaps are shared by the commands that draw them and never change once made.
using BGRBitmapPtr = std::shared_ptr<const BGRBitmap>;

enum class DrawCmdKind { Text, Line, FillRect, StrokeRect, Bitmap };

// One drawing step in device pixels, origin at the top left of the printable area.
struct DrawCmd {
  DrawCmdKind Kind = DrawCmdKind::Text;
  int64_t X = 0, Y = 0;    // top-left; for "line" the left end of the rule's top edge
  int64_t W = 0, H = 0;    // box size; for "text" the measured (or column) width and font height
  int64_t X2 = 0, Y2 = 0;  // right end of a "line" (Y2 == Y: rules are horizontal)
  int64_t Thickness = 0;   // "line" band height, or the inner border of a "stroke_rect"
  bool Dashed = false;
  std::string Text{};  // one line, no line breaks
  FontSpec Font{};
  bool Invert = false;    // white text (on a black band drawn before it)
  BGRBitmapPtr Bitmap{};  // stretched to W x H

  bool operator==(const DrawCmd&) const = default;
};

struct Page {
  int64_t CopyIndex = 1;
  int64_t PageIndex = 1;
  std::vector<DrawCmd> Commands{};  // painting order: a band comes before the text on it

  bool operator==(const Page&) const = default;
};

// Measures text on the target device; the renderer's font cache implements it.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Advance width in device pixels of one line drawn with font; 0 for empty text.
  virtual int64_t MeasureWidth(std::string_view text, const FontSpec& font) = 0;
};

}  // namespace gdi

template <>
struct std::hash<gdi::FontSpec> {
  size_t operator()(const gdi::FontSpec& f) const noexcept {
    size_t h = std::hash<int64_t>{}(f.HeightPx);
    h = h * 31 + std::hash<int64_t>{}(f.WidthPx);
    return h * 8 + (f.Bold ? 4 : 0) + (f.Underline ? 2 : 0) + (f.Mono ? 1 : 0);
  }
};
