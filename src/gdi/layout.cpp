// Page planning: each copy's operations flow down one cursor into pages of draw commands.
// Every width comes from the TextMeasurer (the device's own fonts when printing), so planned
// and drawn lines agree. Pages break above a bottom limit that leaves room for the
// "Page n / m" footers; narrow roll paper on a wide device is laid out at the paper's width,
// centred and framed. Fixed-pitch lines (built-in documents only) take the largest height up
// to the ordinary line height at which CharsPerLine columns fit, so receipts laid out with
// blanks keep their columns. Planning never fails (fuzz/fuzz_plan); printing plans through
// planDocumentWithin, whose command limit keeps a hostile document from exhausting memory and
// which refuses a document with an operation that could not be drawn.
#include "gdi/layout.h"

#include <algorithm>
#include <optional>

#include "core/text.h"
#include "gdi/planner.h"

namespace gdi {

// Expects a normalised document, since margin, paper width, font size and columns are used as they
// are. Device metrics win over the paper's own size, which fills in only where the device gives
// none.
Geometry computeGeometry(const PageMetrics& m, const Document& d) {
  Geometry g;
  g.Rx = m.DpiX > 0 ? m.DpiX : 203;
  g.Ry = m.DpiY > 0 ? m.DpiY : g.Rx;
  g.PW = m.WidthPx > 0 ? m.WidthPx : mmToPx(static_cast<double>(d.PaperWidthMM), g.Rx);
  if (m.HeightPx > 0) {
    g.PH = m.HeightPx;
  } else if (d.PaperHeightMM > 0) {
    g.PH = mmToPx(static_cast<double>(d.PaperHeightMM), g.Ry);
  } else {
    g.PH = mmToPx(297, g.Ry);  // an A4 sheet
  }
  g.Continuous = m.Continuous;
  g.MX = mmToPx(static_cast<double>(d.MarginMM), g.Rx);
  g.MY = mmToPx(static_cast<double>(d.MarginMM), g.Ry);
  g.PP = mmToPx(static_cast<double>(d.PaperWidthMM), g.Rx);
  // Narrow paper on a wide device (a roll document sent to an A4 printer): lay out at the
  // paper's width, centred, and frame it so the result still looks like the receipt.
  g.Framed = g.PP > 0 && static_cast<double>(g.PW) > 1.25 * static_cast<double>(g.PP);
  // With PP 640 and PW 1600 the page is framed, as 1600 is more than 800: the layout is 640 wide
  // and starts at 480. A PW of exactly 800 isn't framed.
  g.OX = g.Framed ? (g.PW - g.PP) / 2 : 0;
  g.LW = g.Framed ? g.PP : g.PW;
  g.CL = g.OX + g.MX;
  g.CW = g.LW - 2 * g.MX;
  // Margins are given up when they leave too little: LW 200 with MX 60 would leave 80, so the
  // content takes all 200.
  if (g.CW < 100) {
    g.CL = g.OX;
    g.CW = g.LW;
  }
  g.CR = g.CL + g.CW;
  g.Cols = d.CharsPerLine;
  // The default size 12 gives 8.64 points, or 24.36 pixels at 203 dpi before rounding. On 58 mm
  // paper the same 8.64 is over the limit and drops to 8.0.
  double points = 0.72 * static_cast<double>(d.FontSizePx);
  if (d.PaperSize == "4x6in" && points < 8.5) points = 8.5;
  if (d.PaperSize == "58mm" && points > 8.5) points = 8.0;
  g.L = std::max<int64_t>(14, roundPx(points * static_cast<double>(g.Ry) / 72));
  g.G = std::max<int64_t>(3, g.L / 5);
  // B is the lowest edge content may reach. Room for a footer line is kept even if the copy turns
  // out to have one page; continuous paper gets no footer and keeps none.
  g.B = g.Continuous ? g.PH - g.MY : g.PH - g.MY - g.L - 2 * g.G;
  if (g.MY + 4 * g.L >= g.B) g.B = g.PH - g.MY;  // too short for footer room
  return g;
}

Planner::Planner(const Geometry& g, TextMeasurer& measurer, const PictureLoader& loader,
                 size_t maxCommands)
    : g_(g), measurer_(measurer), loader_(loader), maxCommands_(maxCommands) {}

// The command count and the fitted mono height are not reset: the budget covers the whole
// document, and the height depends only on the geometry and the measurer.
void Planner::startCopy(int64_t copyIndex) {
  finished_.clear();
  page_ = Page{.CopyIndex = copyIndex, .PageIndex = 1};
  y_ = g_.MY;
}

// Starts a new page when the block doesn't fit below the cursor; a block is never split. With B
// 1000 and y_ 950, a need of 50 stays and 51 breaks. At the top of a page it does nothing, since a
// block taller than the page wouldn't fit on a fresh one either and would only leave an empty page
// behind.
void Planner::fit(int64_t need) {
  if (g_.Continuous || y_ <= g_.MY || g_.B >= y_ + need) return;
  int64_t copyIndex = page_.CopyIndex;
  finished_.push_back(std::move(page_));
  // finished_ already holds the page just closed, so its size plus one is the new page's 1-based
  // number.
  page_ = Page{.CopyIndex = copyIndex, .PageIndex = static_cast<int64_t>(finished_.size()) + 1};
  y_ = g_.MY;
}

// Exactly maxCommands_ commands are accepted; the next one is dropped and sets the flag that
// planPages checks after each operation. Footers and frames are pushed directly in finishCopy and
// don't count.
void Planner::add(DrawCmd cmd) {
  if (added_ == maxCommands_) {
    overBudget_ = true;
    return;
  }
  ++added_;
  page_.Commands.push_back(std::move(cmd));
}

void Planner::addText(int64_t x, int64_t y, int64_t w, int64_t h, std::string text,
                      const FontSpec& font, bool invert) {
  add({.Kind = DrawCmdKind::Text,
       .X = x,
       .Y = y,
       .W = w,
       .H = h,
       .Text = std::move(text),
       .Font = font,
       .Invert = invert});
}

void Planner::addFill(int64_t x, int64_t y, int64_t w, int64_t h) {
  add({.Kind = DrawCmdKind::FillRect, .X = x, .Y = y, .W = w, .H = h});
}

void Planner::addRule(int64_t y, int64_t thickness, bool dashed) {
  add({.Kind = DrawCmdKind::Line,
       .X = g_.CL,
       .Y = y,
       .X2 = g_.CR,
       .Y2 = y,
       .Thickness = thickness,
       .Dashed = dashed});
}

// Horizontal padding first, then vertical: L 24 gives 8 and 6.
Insets Planner::insets(bool padded) const {
  if (!padded) return {};
  return {std::max<int64_t>(6, g_.L / 3), std::max<int64_t>(4, g_.L / 4)};
}

// Finds the largest height up to L at which Cols digits fit the content width, and caches it; 0
// means not yet computed. If 42 digits measure 504 at height 24 and CW is 500, scaling gives 23,
// and the two loops then correct for advances that don't grow evenly. It stops at 6 even if the
// columns are still too wide, leaving planText to wrap them.
int64_t Planner::monoHeight() {
  if (monoHeight_ > 0) return monoHeight_;
  const std::string columns(static_cast<size_t>(std::clamp<int64_t>(g_.Cols, 1, 1000)), '0');
  auto width = [&](int64_t h) {
    return measurer_.MeasureWidth(columns, {.HeightPx = h, .Mono = true});
  };
  int64_t h = g_.L;
  // Fixed-pitch advances grow with the height: scale down once, then step to the exact fit.
  if (int64_t w = width(h); w > g_.CW && w > 0) h = std::max<int64_t>(6, h * g_.CW / w);
  while (h > 6 && width(h) > g_.CW) --h;
  while (h < g_.L && width(h + 1) <= g_.CW) ++h;
  monoHeight_ = h;
  return h;
}

void Planner::planText(const IROp& op) {
  FontSpec font = fontForScale(op.Mono ? monoHeight() : g_.L, op.Scale, op.Bold, op.Underline);
  font.Mono = op.Mono;
  Insets in = insets(op.Invert || op.Box);
  int64_t wrapWidth = g_.CW - 2 * in.X;
  // Padding that leaves under 40 pixels is ignored for wrapping.
  if (wrapWidth < 40) wrapWidth = g_.CW;
  auto lines = wrapByPixelWidth(op.Text, wrapWidth, font, measurer_);
  if (lines.empty()) return;
  int64_t step = font.HeightPx + g_.G;
  int64_t need = static_cast<int64_t>(lines.size()) * step + 2 * in.Y;
  // The trailing gap belongs to the block but not to its band. Two lines of height 24 with G 4 and
  // padding 6 need 68, and the band is 64, leaving 4 before the next block.
  int64_t band = need - g_.G;
  fit(need);
  if (op.Invert) {
    addFill(g_.CL, y_, g_.CW, band);
  } else if (op.Box) {
    add({.Kind = DrawCmdKind::StrokeRect,
         .X = g_.CL,
         .Y = y_,
         .W = g_.CW,
         .H = band,
         .Thickness = std::max<int64_t>(2, g_.Rx / 100)});
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // Measured before the call below, which moves the line away.
    int64_t w = measurer_.MeasureWidth(lines[i], font);
    int64_t x = alignX(op.Align, g_.CL + in.X, wrapWidth, w);
    addText(x, y_ + in.Y + static_cast<int64_t>(i) * step, w, font.HeightPx, std::move(lines[i]),
            font, op.Invert);
  }
  y_ += need;
}

void Planner::planColumns(const IROp& op) {
  FontSpec font = fontForScale(g_.L, op.Scale, op.Bold, op.Underline);
  Insets in = insets(op.Invert);
  std::string right(core::trim(op.Right));
  int64_t gap = std::max<int64_t>(8, g_.L / 2);
  int64_t avail = g_.CW - 2 * in.X;
  // The right text reserves at most half the width, and the left column keeps at least a third.
  // With avail 500 and gap 12, a right text of 100 leaves 388; one of 400 counts as 250 and leaves
  // 238.
  int64_t rightW = right.empty() ? 0 : std::min(measurer_.MeasureWidth(right, font), avail / 2);
  int64_t leftW = rightW > 0 ? std::max(avail / 3, avail - rightW - gap) : avail;
  auto lines = wrapByPixelWidth(op.Left, leftW, font, measurer_);
  // An empty left side still makes one row, so the right text has a line to stand on and the
  // cursor moves.
  if (lines.empty()) lines.emplace_back();
  int64_t step = font.HeightPx + g_.G;
  int64_t need = static_cast<int64_t>(lines.size()) * step + 2 * in.Y;
  fit(need);
  if (op.Invert) addFill(g_.CL, y_, g_.CW, need - g_.G);
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t lineY = y_ + in.Y + static_cast<int64_t>(i) * step;
    if (!lines[i].empty())
      addText(g_.CL + in.X, lineY, leftW, font.HeightPx, std::move(lines[i]), font, op.Invert);
    if (i == 0 && !right.empty()) {
      // The right text is drawn whole: only the left column gives way.
      int64_t rw = measurer_.MeasureWidth(right, font);
      // Right-aligned, but a text wider than the content starts at its left edge instead of before
      // it.
      int64_t x = std::max(g_.CL + in.X, g_.CL + g_.CW - in.X - rw);
      addText(x, lineY, rw, font.HeightPx, right, font, op.Invert);
    }
  }
  y_ += need;
}

void Planner::planDivider(const IROp& op) {
  int64_t half = g_.L / 2;
  fit(half);
  int64_t ly = y_ + half / 2;
  // At 203 dpi t is 1, so "double" draws one-pixel rules at ly - 1 and ly + 1 with one pixel
  // between them.
  int64_t t = std::max<int64_t>(1, g_.Ry / 150);
  if (op.Pattern == "solid") {
    addRule(ly, std::max<int64_t>(t, 2), false);
  } else if (op.Pattern == "double") {
    addRule(ly - t, t, false);
    addRule(ly + t, t, false);
  } else if (op.Pattern == "stars") {
    FontSpec font{.HeightPx = g_.L};
    // At least 1, because it is the divisor below and the measurer may return 0.
    int64_t sw = std::max<int64_t>(1, measurer_.MeasureWidth("* ", font));
    // No device is this wide; the bound keeps an absurd paper width from allocating without
    // limit.
    int64_t count = std::clamp<int64_t>(g_.CW / sw, 4, 100000);
    std::string stars;
    stars.reserve(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count; ++i) stars += "* ";
    stars.pop_back();
    addText(g_.CL, y_, g_.CW, g_.L, std::move(stars), font, false);
  } else {
    addRule(ly, t, true);
  }
  y_ += half + g_.G;
}

void Planner::planSpacer(const IROp& op) {
  // Zero or negative counts as one line. fit() isn't called: if the space runs past B, the next
  // block that calls it starts a new page.
  int64_t n = std::clamp<int64_t>(op.Lines, 1, 5);
  if (y_ > g_.MY) y_ += n * (g_.L / 2 + g_.G);  // no space at the top of a page
}

void Planner::planOp(const IROp& op) {
  if (op.Op == "text") {
    planText(op);
  } else if (op.Op == "columns") {
    planColumns(op);
  } else if (op.Op == "divider") {
    planDivider(op);
  } else if (op.Op == "spacer") {
    planSpacer(op);
  } else if (op.Op == "barcode") {
    planBarcode(op);
  } else if (op.Op == "qr") {
    planQR(op);
  } else if (op.Op == "image") {
    planImage(op);
  }
  // "feed_cut" and unknown names draw nothing.
}

std::vector<Page> Planner::finishCopy(int64_t paperHeightMM) {
  // A copy that drew nothing still gets one blank page, while an empty page after finished ones is
  // dropped.
  if (!page_.Commands.empty() || finished_.empty()) finished_.push_back(std::move(page_));
  std::vector<Page> pages = std::move(finished_);
  finished_.clear();
  int64_t n = static_cast<int64_t>(pages.size());
  // A single page needs no "page of" text, and a roll has no page bottom to put it on.
  if (n >= 2 && !g_.Continuous) {
    FontSpec font{.HeightPx = std::max<int64_t>(12, static_cast<int64_t>(0.8 * g_.L))};
    for (int64_t k = 0; k < n; ++k) {
      std::string text = formatPageFooter(k + 1, n);
      int64_t w = measurer_.MeasureWidth(text, font);
      pages[k].Commands.push_back({.Kind = DrawCmdKind::Text,
                                   .X = std::max(g_.CL, g_.CR - w),
                                   .Y = g_.PH - g_.MY - font.HeightPx,
                                   .W = w,
                                   .H = font.HeightPx,
                                   .Text = std::move(text),
                                   .Font = font});
    }
  }
  if (g_.Framed) {
    // The frame is as tall as the paper it imitates, but no taller than the page less its margins.
    int64_t h = g_.PH - 2 * g_.MY;
    if (paperHeightMM > 0) h = std::min(h, mmToPx(static_cast<double>(paperHeightMM), g_.Ry));
    for (auto& p : pages)
      p.Commands.push_back({.Kind = DrawCmdKind::StrokeRect,
                            .X = g_.OX,
                            .Y = g_.MY / 2,
                            .W = g_.PP,
                            .H = h,
                            .Thickness = std::max<int64_t>(1, g_.Rx / 200)});
  }
  return pages;
}

namespace {

struct Planned {
  std::vector<Page> pages;
  bool overBudget = false;
  std::optional<core::Error> failure;  // the first operation left out
};

Planned planPages(const PageMetrics& metrics, TextMeasurer& measurer, const PictureLoader& loader,
                  const Document& doc, size_t maxCommands) {
  Document d = doc.Normalize();
  Geometry g = computeGeometry(metrics, d);
  Planner planner(g, measurer, loader, maxCommands);
  Planned result;
  if (d.Copies.empty()) d.Copies.emplace_back();
  for (size_t i = 0; i < d.Copies.size(); ++i) {
    const IRCopy& copy = d.Copies[i];
    planner.startCopy(copy.CopyIndex > 0 ? copy.CopyIndex : static_cast<int64_t>(i) + 1);
    for (const IROp& op : copy.Ops) {
      planner.planOp(op);
      if (planner.overBudget()) {
        result.overBudget = true;
        return result;
      }
    }
    auto pages = planner.finishCopy(d.PaperHeightMM);
    std::move(pages.begin(), pages.end(), std::back_inserter(result.pages));
  }
  if (const core::Error* e = planner.failure()) result.failure = *e;
  return result;
}

}  // namespace

std::vector<Page> PlanDocument(const PageMetrics& metrics, TextMeasurer& measurer,
                               const PictureLoader& loader, const Document& doc) {
  return planPages(metrics, measurer, loader, doc, SIZE_MAX).pages;
}

core::Result<std::vector<Page>> planDocumentWithin(const PageMetrics& metrics,
                                                   TextMeasurer& measurer,
                                                   const PictureLoader& loader, const Document& doc,
                                                   size_t maxCommands) {
  Planned planned = planPages(metrics, measurer, loader, doc, maxCommands);
  if (planned.overBudget)
    return core::fail("print document too large: more than " + std::to_string(maxCommands) +
                      " drawing commands");
  if (planned.failure) return core::fail(std::move(*planned.failure));
  return std::move(planned.pages);
}

}  // namespace gdi
