/*
 * Builds print documents in memory as lists of ops, which are wrapped in a single copy and passed
 * through Normalize before they are returned. One builder classifies plain text lines one by one;
 * the other fills a fixed sample page with the printer name and device UID. Nothing is drawn or
 * printed here.
 */
#include "gdi/builtin_docs.h"

#include "core/text.h"
#include "gdi/text_fit.h"

namespace gdi {

Document BuildFallbackDocument(const std::vector<std::string>& lines, std::string paperSize,
                               int64_t paperWidthMM, std::string locale) {
  std::vector<IROp> ops;
  for (const std::string& line : lines) {
    // Two views of the line are kept: t loses only its line ending and becomes the printed text,
    // while s is trimmed on both sides and serves only to classify. An indented "  2x Tea" thus
    // keeps its indent.
    std::string_view t = line;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
    std::string_view s = core::trim(t);
    // Adds no op at all, unlike a blank line, which adds a spacer.
    if (s == "[--- CUT ---]") continue;
    if (s.empty()) {
      ops.push_back({.Op = "spacer", .Lines = 1});
    } else if (isRepeatedChar(s, '-')) {
      ops.push_back({.Op = "divider", .Pattern = "dashed"});
    } else if (isRepeatedChar(s, '=')) {
      ops.push_back({.Op = "divider", .Pattern = "double"});
    } else {
      // Receipt text lines are laid out with blanks for a fixed-pitch printer: keep them, in
      // the fixed-pitch face, so the columns stay.
      ops.push_back(
          {.Op = "text", .Text = std::string(t), .Align = "left", .Scale = "1x1", .Mono = true});
    }
  }
  // Reached only when the list is empty or holds nothing but cut markers. A single blank line
  // already gives a spacer and so prevents the heading.
  if (ops.empty())
    ops.push_back(
        {.Op = "text", .Text = "Kestrovia Order", .Align = "center", .Scale = "1x2", .Bold = true});
  Document d;
  d.Version = 1;
  d.PaperSize = std::move(paperSize);
  d.PaperWidthMM = paperWidthMM;
  d.Locale = std::move(locale);
  d.Copies.push_back({.CopyIndex = 1, .Ops = std::move(ops)});
  d = d.Normalize();
  // Receipt printers print 42 columns on 80 mm rolls and 32 on 58 mm ones.
  d.CharsPerLine = d.PaperSize == "58mm" ? 32 : 42;
  return d;
}

Document BuildLocalTestDocument(std::string_view printerName, std::string_view deviceUID) {
  // A name of blanks only counts as missing; any other name is used untrimmed.
  std::string printer =
      core::trim(printerName).empty() ? "Windows Driver Printer" : std::string(printerName);
  // Scale may be left out and then stays an empty string until Normalize runs.
  auto text = [](std::string t, std::string align, std::string scale = {}, bool bold = false,
                 bool invert = false) {
    return IROp{.Op = "text",
                .Text = std::move(t),
                .Align = std::move(align),
                .Scale = std::move(scale),
                .Bold = bold,
                .Invert = invert};
  };
  auto columns = [](std::string left, std::string right, bool bold = false) {
    return IROp{.Op = "columns", .Left = std::move(left), .Right = std::move(right), .Bold = bold};
  };
  auto divider = [](std::string pattern) { return IROp{.Op = "divider", .Pattern = pattern}; };
  const IROp spacer{.Op = "spacer", .Lines = 1};

  Document d;
  d.Version = 1;
  d.PaperSize = "4x6in";
  // 4 x 6 inches are 101.6 x 152.4 mm, rounded to whole millimetres.
  d.PaperWidthMM = 102;
  d.PaperHeightMM = 152;
  d.MarginMM = 3;
  d.FontSizePx = 12;
  // Set before Normalize, unlike in the fallback document.
  d.CharsPerLine = 64;
  d.Locale = "en";
  // The ops print in list order and use each kind built in this code: text, spacer, divider,
  // columns, barcode and QR. The escaped characters try out accents, symbols and CJK glyphs.
  d.Copies.push_back(
      {.CopyIndex = 1,
       .Ops = {
           text("PACKING SLIP \u00B7 TEST", "center", "2x2", true, true),
           spacer,
           text("Kestrovia Windows Driver (GDI) Mode", "center", "1x1", true),
           text("4x6 Rollo / Munbyn / Zebra / A4 Ready", "center", "1x1"),
           divider("double"),
           columns("Printer:", printer, true),
           columns("Agent UID:", std::string(deviceUID)),
           columns("Unicode:",
                   "EUR \u20AC \u00B7 Caf\u00E9 \u00B7 \u4E2D\u6587 \u00B7 "
                   "\u65E5\u672C\u8A9E"),
           divider("dashed"),
           columns("QTY  ITEM", "SKU", true),
           divider("dashed"),
           columns("[ ] 2x Artisan Coffee Beans (500g)", "COF-500", true),
           text("    Grind: Espresso \u00B7 Roast: Medium", "left"),
           columns("[ ] 1x Ceramic Pour-Over Dripper", "DRP-01", true),
           divider("dashed"),
           text(" CUSTOMER NOTE ", "left", {}, true, true),
           text("Fragile item \u2014 please pack with bubble wrap & leave at front porch.", "left",
                {}, true),
           divider("double"),
           {.Op = "barcode",
            .Align = "center",
            .Value = "KV-1024",
            .Caption = "ORDER #KV-1024",
            .Size = "md"},
           spacer,
           {.Op = "qr",
            .Align = "center",
            .Value = std::string(kVendorWebAddress),
            .Caption = "Kestrovia for WooCommerce",
            .Size = "sm"},
       }});
  return d.Normalize();
}

}  // namespace gdi
