#include "desktop/tray_logic.h"

#include "core/text.h"

namespace desktop {

bool shouldTriggerOpen(TrayState* state, std::chrono::steady_clock::time_point now) {
  if (!state) return false;
  if (state->lastOpenAt && now - *state->lastOpenAt < kOpenDebounce) return false;
  state->lastOpenAt = now;
  return true;
}

std::string tooltipText(const TrayCallbacks& callbacks) {
  if (callbacks.GetTooltip) {
    std::string text = callbacks.GetTooltip();
    if (!text.empty()) return text;
  }
  return kDefaultTooltip;
}

std::string testPrintMenuText(const TrayCallbacks& callbacks) {
  // A label or office printer prints a page; "hardware test" is the receipt printer's ticket.
  if (callbacks.TestPrintsPage && callbacks.TestPrintsPage()) return "Print Test Page";
  return "Print Hardware Test Page";
}

std::u16string tooltipUnits(const std::string& text) {
  auto units = core::utf8ToUtf16(text);
  if (!units) return std::u16string();
  if (units->size() > kTooltipUnits) {
    // Never end on the first half of a surrogate pair: the shell would show a broken glyph.
    size_t n = kTooltipUnits;
    if ((*units)[n - 1] >= 0xD800 && (*units)[n - 1] <= 0xDBFF) --n;
    units->resize(n);
  }
  return *units;
}

}  // namespace desktop
