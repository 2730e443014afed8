// The app window: the configuration page in a chromeless browser window with a profile of the
// agent's own. Opening focuses a window that already shows the page, else starts a browser
// (Edge or Chrome in app mode on Windows, a Chromium-family browser on Linux, the default
// browser as the last resort). Closing asks the agent's app windows to close.
#pragma once

#include <string>

namespace desktop {

// All failures are silent: at worst nothing is shown.
void OpenAppWindow(const std::string& url);
void CloseAppWindows();

}  // namespace desktop
