// A TextMeasurer for tests, fuzzing and benchmarks: every code point advances the same fixed
// number of pixels, whatever the font, so planned positions can be worked out by hand.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "gdi/document.h"

namespace gdi {

class FixedWidthMeasurer : public TextMeasurer {
 public:
  explicit FixedWidthMeasurer(int64_t advance = 10) : advance_(advance) {}

  int64_t MeasureWidth(std::string_view text, const FontSpec&) override {
    ++calls_;
    int64_t n = 0;
    for (size_t i = 0; i < text.size();) {
      core::decodeRune(text, i);
      ++n;
    }
    return n * advance_;
  }

  int64_t calls() const { return calls_; }

 private:
  int64_t advance_;
  int64_t calls_ = 0;
};

}  // namespace gdi
