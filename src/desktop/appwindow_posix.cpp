#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/appwindow.h"
#include "desktop/appwindow_logic.h"

namespace desktop {

namespace {
std::mutex appWindowMu;
std::optional<std::chrono::steady_clock::time_point> lastLaunch;
}  // namespace

// Linux has no portable way to find and raise another program's window, so opening always
// starts the browser (within the relaunch pause), and the browser's own single-profile rule
// turns a second start into a new window of the running instance. KV_APP_BROWSER names the
// one program to use instead of the search (tests point it at a recorder). Without a
// graphical session there is nothing to show a window on, so nothing is started.
void OpenAppWindow(const std::string& url) {
  std::lock_guard lock(appWindowMu);
  LaunchEnv env = systemLaunchEnv();
  auto display = env.getEnv("DISPLAY");
  auto wayland = env.getEnv("WAYLAND_DISPLAY");
  if ((!display || display->empty()) && (!wayland || wayland->empty())) return;
  auto now = std::chrono::steady_clock::now();
  if (lastLaunch && now - *lastLaunch < kRelaunchPause) return;
  lastLaunch = now;
  std::string profile = appProfileDir();
  if (!profile.empty()) disableProfileTranslate(profile);
  auto chosen = env.getEnv("KV_APP_BROWSER");
  if (chosen && !chosen->empty()) {
    (void)env.start(*chosen, browserArgs(url, profile), true);
    return;
  }
  launchAppBrowser(env, posixBrowserCandidates(env), url, profile, Fallback{"xdg-open", {url}});
}

// The browser processes are not tracked; their windows close with the browser.
void CloseAppWindows() {}

}  // namespace desktop
