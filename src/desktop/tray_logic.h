// The tray's platform-free decisions: click debounce, tooltip text and its length limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop/tray.h"

namespace desktop {

inline constexpr const char* kTrayWindowClass = "KestroviaAgentTrayWindow";
inline constexpr const char* kDefaultTooltip = "Kestrovia Local Print Agent";
inline constexpr auto kOpenDebounce = std::chrono::milliseconds(600);
inline constexpr auto kTooltipRefresh = std::chrono::seconds(4);
// szTip holds 128 UTF-16 units including the terminating zero.
inline constexpr size_t kTooltipUnits = 127;

struct TrayState {
  TrayCallbacks callbacks;
  std::optional<std::chrono::steady_clock::time_point> lastOpenAt;
};

// Whether a left click at `now` counts; an accepted click becomes the new reference.
bool shouldTriggerOpen(TrayState* state, std::chrono::steady_clock::time_point now);

// GetTooltip's text when present and not empty, else the default tooltip.
std::string tooltipText(const TrayCallbacks& callbacks);

// The test print entry of the menu, worded for what the configured printer gets.
std::string testPrintMenuText(const TrayCallbacks& callbacks);

// The tooltip as szTip holds it: at most 127 UTF-16 units; empty when it cannot be
// converted (it holds a zero character).
std::u16string tooltipUnits(const std::string& text);

}  // namespace desktop
