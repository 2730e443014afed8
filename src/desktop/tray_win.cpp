// The Windows tray: a hidden window (kTrayWindowClass) owning the notification icon, drawn at
// 32 px by RenderIconPNG; a click opens the app window, debounced (kOpenDebounce); the menu's
// actions each run on a task of their own so the tray never blocks; a tooltip task that posts a
// refresh every kTooltipRefresh and closes the tray at once when the root context is cancelled.
// With KV_TRAY_TRACE set, every notification-icon and menu call is traced for the process tests.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/text.h"
#include "core/win_error.h"
#include "desktop/tray.h"
#include "desktop/tray_logic.h"
#include "desktop/tray_trace.h"
#include "icon/icon.h"

namespace desktop {

namespace {

// Together with the window handle this identifies the icon, so add, modify and delete must use the
// same number.
constexpr UINT kTrayIconId = 1;
constexpr UINT kCallbackMessage = WM_USER + 1;  // 1025
constexpr UINT kRefreshMessage = WM_USER + 2;   // 1026

// Menu ids must not be 0, because TrackPopupMenu returns 0 when the menu is closed without a
// choice.
constexpr UINT kMenuOpen = 1001;
constexpr UINT kMenuTestPrint = 1002;
constexpr UINT kMenuPollNow = 1003;
constexpr UINT kMenuQuit = 1099;

struct WinTrayState {
  HWND hwnd = nullptr;
  HICON hIcon = nullptr;
  TrayState logic;
};

// The window procedure has no context argument; it finds the running tray here.
std::mutex currentMu;
std::shared_ptr<WinTrayState> current;

// Returns a counted reference, so the state stays alive for the message being handled even if
// RunTray clears current meanwhile.
std::shared_ptr<WinTrayState> currentTray() {
  std::lock_guard lock(currentMu);
  return current;
}

std::string utf8Of(const wchar_t* w) {
  return core::fromWide(w);
}

NOTIFYICONDATAW buildNID(HWND hwnd, HICON icon, const std::string& tooltip) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(NOTIFYICONDATAW);
  nid.hWnd = hwnd;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kCallbackMessage;
  nid.hIcon = icon;
  std::u16string tip = tooltipUnits(tooltip);
  // wchar_t is 16 bits wide on Windows, so the units can be copied directly. tooltipUnits gives at
  // most 127, which leaves the last of the 128 places for the zero below.
  tip.copy(reinterpret_cast<char16_t*>(nid.szTip), tip.size());
  nid.szTip[tip.size()] = 0;
  return nid;
}

void notify(DWORD op, const char* name, NOTIFYICONDATAW& nid) {
  BOOL ok = Shell_NotifyIconW(op, &nid);
  traceTray(std::string(name) + " ok=" + (ok ? "1" : "0") + " cb=" + core::itoa(nid.cbSize) +
            " tip=" + utf8Of(nid.szTip));
}

// Open, test print and poll now never block the tray: each runs on a task of its own.
void startTask(const char* name, const std::function<void()>& fn) {
  // An empty callback leaves neither a thread nor a trace line.
  if (!fn) return;
  traceTray(std::string("callback ") + name);
  // std::thread takes its own copy of the function, so the task does not depend on the tray state.
  // It is detached: closing the tray does not wait for it.
  std::thread(fn).detach();
}

void appendMenuItem(HMENU menu, UINT flags, UINT id, const char* text) {
  // MF_STRING is zero and cannot be tested as a bit, so the separator flag makes the choice. A
  // separator has no text to convert, and its null pointer must not reach toWide.
  if (flags & MF_SEPARATOR) {
    BOOL ok = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    traceTray(std::string("menu separator ok=") + (ok ? "1" : "0"));
    return;
  }
  auto w = core::toWide(text);
  if (!w) return;
  BOOL ok = AppendMenuW(menu, flags, id, w->c_str());
  traceTray("menu item " + core::itoa(id) + " ok=" + (ok ? "1 " : "0 ") + text);
}

void showTrayPopupMenu(HWND hwnd, const TrayCallbacks& callbacks) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  appendMenuItem(menu, MF_STRING, kMenuOpen, "Open Kestrovia Agent (UI)");
  appendMenuItem(menu, MF_STRING, kMenuTestPrint, testPrintMenuText(callbacks).c_str());
  appendMenuItem(menu, MF_STRING, kMenuPollNow, "Poll Store Now");
  appendMenuItem(menu, MF_SEPARATOR, 0, nullptr);
  appendMenuItem(menu, MF_STRING, kMenuQuit, "Quit Kestrovia Agent");

  POINT pt{};
  GetCursorPos(&pt);
  // Without this the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  traceTray("menu shown");
  // TPM_RETURNCMD makes the call wait and return the chosen id instead of sending WM_COMMAND, so
  // the choice is handled right here.
  UINT cmd = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr));
  // An empty message makes the window's thread switch tasks after the menu, without which the next
  // menu may close at once.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  traceTray("menu chose " + core::itoa(cmd));
  switch (cmd) {
    case kMenuOpen:
      startTask("OnOpen", callbacks.OnOpen);
      break;
    case kMenuTestPrint:
      startTask("OnTestPrint", callbacks.OnTestPrint);
      break;
    case kMenuPollNow:
      startTask("OnPollNow", callbacks.OnPollNow);
      break;
    case kMenuQuit:
      if (callbacks.OnQuit) {
        traceTray("callback OnQuit");
        // Called directly, not through startTask: the tray thread waits here, so the close is
        // posted only after OnQuit has returned.
        callbacks.OnQuit();
      }
      // Posted rather than handled at once, so the menu is destroyed and this call returns before
      // the loop sees it.
      PostMessageW(hwnd, WM_DESTROY, 0, 0);
      break;
    default:
      break;
  }
  DestroyMenu(menu);
}

LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto state = currentTray();
  switch (msg) {
    case WM_DESTROY:
      // Makes GetMessageW return 0 and so ends the loop in RunTray. When WM_DESTROY was posted as
      // a signal, the window still exists at this point and RunTray destroys it later.
      PostQuitMessage(0);
      return 0;
    case kCallbackMessage:
      // The shell puts the mouse message into lParam, while msg is the tray's own callback number.
      switch (static_cast<UINT>(lParam)) {
        case WM_LBUTTONUP:
          // The callback is tested before the debounce, so a click with nothing to open does not
          // become the reference time. "Open" in the menu is not debounced.
          if (state && state->logic.callbacks.OnOpen &&
              shouldTriggerOpen(&state->logic, std::chrono::steady_clock::now()))
            startTask("OnOpen", state->logic.callbacks.OnOpen);
          return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          if (state) showTrayPopupMenu(hwnd, state->logic.callbacks);
          return 0;
        default:
          return 0;
      }
    case kRefreshMessage:
      if (state) {
        // GetTooltip runs here on the tray thread, so a slow one would hold up clicks and the
        // menu.
        NOTIFYICONDATAW nid = buildNID(hwnd, state->hIcon, tooltipText(state->logic.callbacks));
        notify(NIM_MODIFY, "modify", nid);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

HICON loadEmbeddedTrayIcon() {
  // The icon is drawn as a 32 pixel PNG, which CreateIconFromResourceEx accepts as icon data. If
  // drawing or conversion fails, the system's stock application icon is used.
  std::string png = icon::RenderIconPNG(32);
  if (!png.empty()) {
    HICON icon =
        CreateIconFromResourceEx(reinterpret_cast<PBYTE>(png.data()),
                                 static_cast<DWORD>(png.size()), TRUE, 0x00030000, 32, 32, 0);
    traceTray(std::string("icon drawn=") + (icon ? "1" : "0"));
    if (icon) return icon;
  }
  return LoadIconW(nullptr, IDI_APPLICATION);
}

// Asks for tooltip refreshes and turns a cancelled context into the tray's close; it only
// posts messages, so every tray call stays on the tray thread. One refresh kTooltipRefresh
// after start (start-up has settled by then); after it, with WaitTooltipChange, a refresh
// only when the text has changed, so an idle agent's tray sleeps; without it, one every
// kTooltipRefresh.
class TooltipTask {
 public:
  TooltipTask(const core::Context& ctx, HWND hwnd, TrayCallbacks callbacks)
      : callbacks_(std::move(callbacks)), thread_([this, ctx, hwnd] { run(ctx, hwnd); }) {}
  ~TooltipTask() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    ending_.request_stop();
    thread_.join();
  }

 private:
  void run(core::Context ctx, HWND hwnd) {
    std::stop_token stop = ctx.token();
    std::stop_callback endWait(stop, [this] { ending_.request_stop(); });
    std::unique_lock lock(mu_);
    auto next = std::chrono::steady_clock::now() + kTooltipRefresh;
    bool ticked = false;
    std::string shown;
    for (;;) {
      bool woken = false;
      if (ticked && callbacks_.WaitTooltipChange) {
        lock.unlock();
        callbacks_.WaitTooltipChange(ending_.get_token());
        lock.lock();
      } else {
        woken = cv_.wait_until(lock, stop, next, [this] { return done_; });
      }
      if (done_) return;
      if (stop.stop_requested()) {
        PostMessageW(hwnd, WM_DESTROY, 0, 0);
        return;
      }
      if (ticked && callbacks_.WaitTooltipChange) {
        std::string text = tooltipText(callbacks_);
        if (text == shown) continue;
        shown = std::move(text);
        PostMessageW(hwnd, kRefreshMessage, 0, 0);
      } else if (!woken && std::chrono::steady_clock::now() >= next) {
        if (callbacks_.WaitTooltipChange) shown = tooltipText(callbacks_);
        PostMessageW(hwnd, kRefreshMessage, 0, 0);
        next += kTooltipRefresh;
        ticked = true;
      }
    }
  }

  const TrayCallbacks callbacks_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::stop_source ending_;  // ends a WaitTooltipChange: the task is ending or ctx is done
  bool done_ = false;
  // Declared last: members are built in order, and the thread uses the mutex, the condition and
  // done_ as soon as it starts.
  std::thread thread_;
};

}  // namespace

bool TrayAvailable() {
  return true;
}

core::Result<void> RunTray(const core::Context& ctx, TrayCallbacks callbacks) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  auto className = core::toWide(kTrayWindowClass);
  if (!className) return core::fail(className.error());
  HICON icon = loadEmbeddedTrayIcon();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.lpfnWndProc = trayWndProc;
  wc.hInstance = module;
  wc.hIcon = icon;
  wc.lpszClassName = className->c_str();
  RegisterClassExW(&wc);  // a class left from an earlier run in this process is reused

  HWND hwnd = CreateWindowExW(0, className->c_str(), className->c_str(), 0, 0, 0, 0, 0, nullptr,
                              nullptr, module, nullptr);
  if (!hwnd) {
    DWORD err = GetLastError();
    DestroyIcon(icon);
    return core::failWrap("CreateWindowExW failed", core::Error(core::winErrorText(err)));
  }

  auto state = std::make_shared<WinTrayState>();
  state->hwnd = hwnd;
  state->hIcon = icon;
  state->logic.callbacks = std::move(callbacks);
  {
    std::lock_guard lock(currentMu);
    current = state;
  }

  NOTIFYICONDATAW nid = buildNID(hwnd, icon, tooltipText(state->logic.callbacks));
  notify(NIM_ADD, "add", nid);
  {
    TooltipTask tooltips(ctx, hwnd, state->logic.callbacks);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }  // the tooltip task ends here, before the icon goes away

  notify(NIM_DELETE, "delete", nid);
  DestroyWindow(hwnd);
  {
    std::lock_guard lock(currentMu);
    if (current == state) current.reset();
  }
  DestroyIcon(icon);
  return {};
}

}  // namespace desktop
