// The app window's platform-free parts: which windows count as the page, which browsers are
// tried with which arguments, and the profile's translation setting. Everything the outside
// world is asked (environment, files, starting a program) goes through LaunchEnv, so tests
// run the real search without a real browser.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace desktop {

inline constexpr const char* kPageTitleEnglish = "Kestrovia Local Print Agent";
inline constexpr const char* kPageTitleChinese = "Kestrovia 本地静默打印代理";
inline constexpr auto kRelaunchPause = std::chrono::milliseconds(1800);

// The page in any window, an ordinary browser tab included (the title then carries the
// browser's name too); never the tray's hidden window.
bool isAppWindowTitle(const std::string& title);
// Only app-mode windows, whose title is exactly the page title.
bool isStandaloneAppWindowTitle(const std::string& title);

struct LaunchEnv {
  std::function<std::optional<std::string>(const std::string&)> getEnv;
  std::function<bool(const std::string&)> fileExists;
  // Starts a program without waiting; hideWindow gives its first window the hidden hint.
  std::function<core::Result<void>(const std::string& program, const std::vector<std::string>& args,
                                   bool hideWindow)>
      start;
};
// The real environment, file system and process launcher.
LaunchEnv systemLaunchEnv();

// Edge, then Chrome, under the program folders named by the environment, in trial order.
// A candidate whose variable is unset or empty is left out (it would name a file relative to
// whatever the working directory happens to be).
std::vector<std::string> windowsBrowserCandidates(const LaunchEnv& env);
// Chromium-family browsers found in the PATH directories, in trial order.
std::vector<std::string> posixBrowserCandidates(const LaunchEnv& env);

std::vector<std::string> browserArgs(const std::string& url, const std::string& profileDir);

struct Fallback {
  std::string program;
  std::vector<std::string> args;
};

// Starts the first existing candidate that starts, else the fallback; true when a candidate
// started.
bool launchAppBrowser(const LaunchEnv& env, const std::vector<std::string>& candidates,
                      const std::string& url, const std::string& profileDir,
                      const Fallback& fallback);

// <per-user cache dir>/KestroviaAgent/AppWindowProfile, created; empty when unavailable.
std::string appProfileDir();
// Sets translate.enabled=false in the profile's Default/Preferences, keeping every other
// member of the file.
void disableProfileTranslate(const std::string& profileDir);

}  // namespace desktop
