/*
 * Focuses, launches and closes the page's windows through Win32. OpenAppWindow first looks for a
 * window to raise and starts a browser only when none is found and the relaunch pause has passed;
 * CloseAppWindows collects matching windows and then posts WM_CLOSE to them. The enumeration
 * callbacks hand results back through the file-level variables, so both entry points hold the
 * mutex throughout.
 */
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/win_error.h"
#include "desktop/appwindow.h"
#include "desktop/appwindow_logic.h"
#include "desktop/tray_logic.h"

namespace desktop {

namespace {

// Guards everything below; each open or close runs alone.
std::mutex appWindowMu;
// Taken from the steady clock, so changing the system time cannot stretch or cut the relaunch
// pause.
std::optional<std::chrono::steady_clock::time_point> lastLaunch;
HWND foundWindow = nullptr;
std::vector<HWND> windowsToClose;

std::string getWindowTitle(HWND hwnd) {
  int len = GetWindowTextLengthW(hwnd);
  if (len <= 0) return std::string();
  // The extra unit holds the terminating NUL that GetWindowTextW writes; the resize then trims to
  // the length actually copied.
  std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
  int got = GetWindowTextW(hwnd, buf.data(), len + 1);
  buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return core::fromWide(buf);
}

std::string getWindowClassName(HWND hwnd) {
  wchar_t buf[128];
  int got = GetClassNameW(hwnd, buf, 128);
  if (got <= 0) return std::string();
  return core::fromWide(std::wstring_view(buf, static_cast<size_t>(got)));
}

bool isCandidateWindow(HWND hwnd) {
  return IsWindowVisible(hwnd) && getWindowClassName(hwnd) != kTrayWindowClass;
}

BOOL CALLBACK enumAppWindowProc(HWND hwnd, LPARAM) {
  if (!isCandidateWindow(hwnd) || !isAppWindowTitle(getWindowTitle(hwnd))) return TRUE;
  // The first match is enough, and returning FALSE ends the enumeration.
  foundWindow = hwnd;
  return FALSE;
}

BOOL CALLBACK enumCloseAppWindowProc(HWND hwnd, LPARAM) {
  if (isCandidateWindow(hwnd) && isStandaloneAppWindowTitle(getWindowTitle(hwnd)))
    windowsToClose.push_back(hwnd);
  return TRUE;
}

// Windows lets a process take the foreground only under conditions; sharing the input state
// of the foreground thread (and the target's) for the moment of the switch satisfies them.
void bringWindowToForeground(HWND hwnd) {
  // A minimized window needs SW_RESTORE, since SW_SHOW would leave it minimized.
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  HWND fg = GetForegroundWindow();
  DWORD self = GetCurrentThreadId();
  DWORD fgThread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
  DWORD targetThread = GetWindowThreadProcessId(hwnd, nullptr);
  bool attachedFg = false, attachedTarget = false;
  if (fgThread && fgThread != self) attachedFg = AttachThreadInput(self, fgThread, TRUE);
  // When the target shares the foreground thread, the first attachment already covers it.
  if (targetThread && targetThread != self && targetThread != fgThread)
    attachedTarget = AttachThreadInput(self, targetThread, TRUE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  if (attachedTarget) AttachThreadInput(self, targetThread, FALSE);
  if (attachedFg) AttachThreadInput(self, fgThread, FALSE);
}

bool focusExistingAppWindow() {
  // Cleared first, or a handle from an earlier search would pass for a match.
  foundWindow = nullptr;
  EnumWindows(enumAppWindowProc, 0);
  if (!foundWindow) return false;
  bringWindowToForeground(foundWindow);
  return true;
}

}  // namespace

void OpenAppWindow(const std::string& url) {
  std::lock_guard lock(appWindowMu);
  if (focusExistingAppWindow()) return;
  auto now = std::chrono::steady_clock::now();
  // A browser just started may not show its title yet, so a second open within 1800 ms would miss
  // it and launch again.
  if (lastLaunch && now - *lastLaunch < kRelaunchPause) return;
  lastLaunch = now;
  std::string profile = appProfileDir();
  if (!profile.empty()) disableProfileTranslate(profile);
  LaunchEnv env = systemLaunchEnv();
  launchAppBrowser(env, windowsBrowserCandidates(env), url, profile,
                   Fallback{"rundll32", {"url.dll,FileProtocolHandler", url}});
}

void CloseAppWindows() {
  std::lock_guard lock(appWindowMu);
  windowsToClose.clear();
  EnumWindows(enumCloseAppWindowProc, 0);
  // Posting does not wait for the receiver, so a hung browser cannot block this call while the
  // mutex is held.
  for (HWND hwnd : windowsToClose) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  windowsToClose.clear();
}

}  // namespace desktop
