// The planner's state while it flows one document (package-internal; layout.h is the API).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gdi/layout.h"

namespace gdi {

// Layout quantities fixed for a whole document, in device pixels.
struct Geometry {
  int64_t Rx = 0, Ry = 0;  // resolution, dots per inch
  int64_t PW = 0, PH = 0;  // printable area
  bool Continuous = false;
  int64_t MX = 0, MY = 0;          // margins
  int64_t PP = 0;                  // paper width
  bool Framed = false;             // narrow paper centred on a wide device
  int64_t OX = 0;                  // left edge of the paper when framed
  int64_t LW = 0;                  // layout width
  int64_t CL = 0, CW = 0, CR = 0;  // content left, width, right
  int64_t Cols = 0;                // columns of a fixed-pitch line
  int64_t L = 0;                   // line height
  int64_t G = 0;                   // gap
  int64_t B = 0;                   // bottom limit
};

Geometry computeGeometry(const PageMetrics& m, const Document& normalized);

struct Insets {
  int64_t X = 0, Y = 0;
};

class Planner {
 public:
  // At most maxCommands commands are added; past that overBudget() says so and the rest of
  // the document is not planned.
  Planner(const Geometry& g, TextMeasurer& measurer, const PictureLoader& loader,
          size_t maxCommands = SIZE_MAX);
  bool overBudget() const { return overBudget_; }
  // The first operation that could not be drawn as written (it is left out of the pages and
  // planning goes on), or null.
  const core::Error* failure() const { return failure_ ? &*failure_ : nullptr; }

  void startCopy(int64_t copyIndex);
  void planOp(const IROp& op);
  // The copy's pages with footers and frames.
  std::vector<Page> finishCopy(int64_t paperHeightMM);

 private:
  // Page-break rule: an item needing `need` pixels that does not fit above the bottom limit
  // moves to a new page, unless it already is at the top of one.
  void fit(int64_t need);
  void add(DrawCmd cmd);
  void addText(int64_t x, int64_t y, int64_t w, int64_t h, std::string text, const FontSpec& font,
               bool invert);
  void addFill(int64_t x, int64_t y, int64_t w, int64_t h);
  void addRule(int64_t y, int64_t thickness, bool dashed);
  Insets insets(bool padded) const;
  int64_t captionHeight() const;
  // The height of fixed-pitch text: g_.L, or less where g_.Cols columns would not fit.
  int64_t monoHeight();
  void addCaption(const IROp& op, const std::string& caption, bool mono);

  void planText(const IROp& op);
  void planColumns(const IROp& op);
  void planDivider(const IROp& op);
  void planSpacer(const IROp& op);
  void planBarcode(const IROp& op);  // placement.cpp
  void planQR(const IROp& op);
  void planImage(const IROp& op);

  const Geometry g_;
  TextMeasurer& measurer_;
  const PictureLoader& loader_;
  std::vector<Page> finished_;
  Page page_;
  int64_t y_ = 0;
  const size_t maxCommands_;
  size_t added_ = 0;
  int64_t monoHeight_ = 0;  // 0 until first needed
  bool overBudget_ = false;
  std::optional<core::Error> failure_;
};

}  // namespace gdi
