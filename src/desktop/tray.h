// The agent's place in the notification area: an icon with a state tooltip, a left click that
// opens the app window, and a menu (open, test print, poll now, quit). What each entry does is
// the caller's choice. Linux has no tray: RunTray there simply waits for the context.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace desktop {

// Each member may be empty.
struct TrayCallbacks {
  std::function<void()> OnOpen;             // debounced left click, or "Open" in the menu
  std::function<void()> OnTestPrint;        // menu
  std::function<void()> OnPollNow;          // menu
  std::function<void()> OnQuit;             // menu; runs to its end before the tray closes
  std::function<std::string()> GetTooltip;  // at start, 4 s later, then on changes; quick
  // Returns once the tooltip may have changed, or once stop is requested. Empty: the tooltip
  // is asked for every 4 s instead.
  std::function<void(std::stop_token stop)> WaitTooltipChange;
  std::function<bool()> TestPrintsPage;  // true: the test print is a driver page, not a ticket
};

// Whether this platform has a notification area for RunTray to live in.
bool TrayAvailable();

// Runs the tray on the calling thread until Quit from the menu or until ctx is cancelled.
// An error only when the tray cannot be set up.
core::Result<void> RunTray(const core::Context& ctx, TrayCallbacks callbacks);

}  // namespace desktop
