#include "gdi/document.h"

namespace gdi {

Document Document::Normalize() const {
  Document d = *this;
  if (d.PaperWidthMM <= 0) {
    if (d.PaperSize == "a4")
      d.PaperWidthMM = 210;
    else if (d.PaperSize == "58mm")
      d.PaperWidthMM = 58;
    else if (d.PaperSize == "4x6in")
      d.PaperWidthMM = 102;
    else
      d.PaperWidthMM = 80;
  }
  if (d.PaperSize.empty()) {
    if (d.PaperWidthMM >= 180)
      d.PaperSize = "a4";
    else if (d.PaperWidthMM >= 95)
      d.PaperSize = "4x6in";
    else if (d.PaperWidthMM >= 61)
      d.PaperSize = "80mm";
    else
      d.PaperSize = "58mm";
  }
  // Only the label size has a known page length; other sizes keep theirs, negative included,
  // because the renderer's roll test wants exactly 0.
  if (d.PaperHeightMM <= 0 && d.PaperSize == "4x6in") d.PaperHeightMM = 152;
  if (d.MarginMM < 0) d.MarginMM = 0;
  if (d.MarginMM == 0) d.MarginMM = d.PaperSize == "4x6in" ? 3 : 2;
  if (d.MarginMM > 20) d.MarginMM = 20;
  if (d.FontSizePx < 8 || d.FontSizePx > 24) d.FontSizePx = 12;
  if (d.CharsPerLine <= 0) {
    if (d.PaperWidthMM <= 60)
      d.CharsPerLine = 32;
    else if (d.PaperWidthMM >= 95)
      d.CharsPerLine = 64;
    else
      d.CharsPerLine = 48;
  }
  if (d.Locale.empty()) d.Locale = "en";
  return d;
}

}  // namespace gdi
