// Placement of the graphic operations: Code 128 barcodes, QR symbols and pictures.
#include <algorithm>

#include "core/text.h"
#include "gdi/barcode.h"
#include "gdi/planner.h"

namespace gdi {

// Truncated to whole pixels and never below 12: g_.L of 30 gives 25, while 14 gives 11 and is
// raised to 12. Both planners reserve room with this value and addCaption draws with it, so the
// two must stay the same.
int64_t Planner::captionHeight() const {
  return std::max<int64_t>(12, static_cast<int64_t>(0.85 * static_cast<double>(g_.L)));
}

void Planner::addCaption(const IROp& op, const std::string& caption, bool mono) {
  FontSpec font{.HeightPx = captionHeight(), .Mono = mono};
  int64_t w = measurer_.MeasureWidth(caption, font);
  addText(alignX(op.Align, g_.CL, g_.CW, w), y_, w, font.HeightPx, caption, font, false);
  y_ += g_.G + font.HeightPx;
}

// A blank value draws nothing and leaves y_ where it was.
void Planner::planBarcode(const IROp& op) {
  std::string value(core::trim(op.Value));
  if (value.empty()) return;
  auto symbol = EncodeCode128B(value);
  int64_t total = std::max<int64_t>(1, symbol.Total);
  // Module width is a whole number of pixels so that bar proportions stay exact. At g_.Rx 203 the
  // wish is 2, at 300 it is 4; a long symbol lowers it to what the column holds, down to 1.
  int64_t module = std::min(std::max<int64_t>(2, g_.Rx / 70), std::max<int64_t>(1, g_.CW / total));
  int64_t width = total * module;
  double heightMM = op.Size == "lg" ? 18 : op.Size == "sm" ? 9 : 13;
  int64_t barH = mmToPx(heightMM, g_.Ry);
  std::string caption(core::trim(op.Caption));
  int64_t need = barH + 2 * g_.G + (caption.empty() ? 0 : g_.G + captionHeight());
  // Bars and caption are requested as one block, before y_ is read for drawing.
  fit(need);
  int64_t x = alignX(op.Align, g_.CL, g_.CW, width);
  for (const auto& run : symbol.Runs)
    if (run.Black) addFill(x + module * run.X, y_, module * run.Width, barH);
  y_ += barH + g_.G;
  // Captions under barcodes are order numbers: fixed pitch reads them unambiguously.
  if (!caption.empty()) addCaption(op, caption, true);
}

void Planner::planQR(const IROp& op) {
  std::string value(core::trim(op.Value));
  if (value.empty()) return;
  const QRLevel level = op.Level == "L"   ? QRLevel::L
                        : op.Level == "Q" ? QRLevel::Q
                        : op.Level == "H" ? QRLevel::H
                                          : QRLevel::M;
  auto encoded = EncodeQR(value, level);
  if (!encoded) {
    // The first failure is kept; a later one does not replace it.
    if (!failure_) failure_ = encoded.error();
    return;
  }
  const QRMatrix& matrix = *encoded;
  int64_t side = static_cast<int64_t>(matrix.size()) + 4;  // 2 quiet modules each side
  double sizeMM = op.Size == "lg" ? 38 : op.Size == "sm" ? 20 : 28;
  int64_t target = std::min(g_.CW, mmToPx(sizeMM, g_.Rx));
  // A 21-module matrix has side 25, so a target of 224 px gives 8 px modules and a 200 px box.
  int64_t q = std::max<int64_t>(2, target / side);
  // Reached only when the minimum of 2 overshot the column: side 61 in 100 px would need 122, so q
  // drops to 1.
  if (g_.CW < side * q) q = std::max<int64_t>(1, g_.CW / side);
  int64_t box = side * q;
  std::string caption(core::trim(op.Caption));
  int64_t need = box + 2 * g_.G + (caption.empty() ? 0 : captionHeight() + g_.G);
  fit(need);
  int64_t x = alignX(op.Align, g_.CL, g_.CW, box);
  for (size_t r = 0; r < matrix.size(); ++r)
    for (size_t c = 0; c < matrix.size(); ++c)
      if (matrix[r][c])
        addFill(x + q * (static_cast<int64_t>(c) + 2), y_ + q * (static_cast<int64_t>(r) + 2), q,
                q);
  y_ += box + g_.G;
  if (!caption.empty()) addCaption(op, caption, false);
}

void Planner::planImage(const IROp& op) {
  if (!loader_ || core::trim(op.URL).empty()) return;
  auto loaded = loader_(op.URL);
  // Unlike a QR failure, a picture that cannot be loaded is skipped without setting failure_.
  if (!loaded || !*loaded || (*loaded)->Width < 1 || (*loaded)->Height < 1) return;
  BGRBitmapPtr bitmap = *loaded;
  int64_t pct = op.MaxWidthPct >= 1 && op.MaxWidthPct <= 100 ? op.MaxWidthPct : 70;
  int64_t boxW = g_.CW * pct / 100;
  int64_t h = op.MaxHeightPx > 0 ? op.MaxHeightPx : 90;
  // MaxHeightPx counts 1/96 inch units: the default 90 becomes about 190 px at g_.Ry 203.
  int64_t boxH =
      std::max<int64_t>(24, roundPx(static_cast<double>(h) * static_cast<double>(g_.Ry) / 96));
  FittedSize size = fitAspect(bitmap->Width, bitmap->Height, boxW, boxH);
  fit(g_.G + size.H);
  // The command shares the loaded bitmap instead of copying its pixels, so they must not be
  // altered through it.
  add({.Kind = DrawCmdKind::Bitmap,
       .X = alignX(op.Align, g_.CL, g_.CW, size.W),
       .Y = y_,
       .W = size.W,
       .H = size.H,
       .Bitmap = std::move(bitmap)});
  y_ += size.H + 2 * g_.G;
}

}  // namespace gdi
