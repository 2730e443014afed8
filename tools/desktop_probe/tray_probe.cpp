// Test helper run under Wine beside the agent: finds the agent's tray window and talks to it
// the way the shell and a user would.
//   tray_probe find                 exit 0 when the tray window exists
//   tray_probe post <msg> <lparam>...  posts each msg to the tray window (as the shell posts
//                                   clicks)
//   tray_probe menu                 exit 0 once a popup menu is open (menus are not readable
//                                   from another process under Wine; the tray traces them)
//   tray_probe pick-last|pick-first chooses the menu's last or first entry with the keyboard
//   tray_probe dismiss              closes the menu without a choice
//   tray_probe windows <title>      prints how many visible top-level windows have this title
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND trayWindow() {
  return FindWindowW(L"KestroviaAgentTrayWindow", nullptr);
}

HWND waitForMenu() {
  for (int i = 0; i < 100; ++i) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu && IsWindowVisible(menu)) return menu;
    Sleep(50);
  }
  return nullptr;
}

int countTitled(const char* title) {
  struct Search {
    std::wstring title;
    int count = 0;
  } search;
  int n = MultiByteToWideChar(CP_UTF8, 0, title, -1, nullptr, 0);
  search.title.resize(n > 0 ? n - 1 : 0);
  MultiByteToWideChar(CP_UTF8, 0, title, -1, search.title.data(), n);
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t buf[512];
        if (IsWindowVisible(hwnd) && GetWindowTextW(hwnd, buf, 512) > 0 && s->title == buf)
          ++s->count;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.count;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "windows" && argc == 3) {
    std::printf("%d\n", countTitled(argv[2]));
    return 0;
  }
  HWND tray = trayWindow();
  if (cmd == "find") return tray ? 0 : 1;
  if (cmd == "post" && argc >= 4 && argc % 2 == 0) {
    if (!tray) return 1;
    // Several messages from one process reach the window moments apart, as a double click's.
    for (int i = 2; i < argc; i += 2) {
      UINT msg = static_cast<UINT>(std::strtoul(argv[i], nullptr, 0));
      LPARAM lp = static_cast<LPARAM>(std::strtol(argv[i + 1], nullptr, 0));
      if (!PostMessageW(tray, msg, 0, lp)) return 1;
    }
    return 0;
  }
  if (cmd == "menu") return waitForMenu() ? 0 : 1;
  if (cmd == "pick-last" || cmd == "pick-first" || cmd == "dismiss") {
    HWND menuWnd = waitForMenu();
    if (!menuWnd) return 1;
    // From no selection, Up wraps to the last entry and Down goes to the first; Return
    // chooses, Escape closes the menu without a choice.
    auto key = [menuWnd](WPARAM vk) {
      PostMessageW(menuWnd, WM_KEYDOWN, vk, 0);
      PostMessageW(menuWnd, WM_KEYUP, vk, 0);
    };
    if (cmd == "dismiss") {
      key(VK_ESCAPE);
    } else {
      key(cmd == "pick-last" ? VK_UP : VK_DOWN);
      key(VK_RETURN);
    }
    return 0;
  }
  std::fputs(
      "usage: tray_probe find | post <msg> <lparam>... | menu | pick-last | pick-first | dismiss |"
      " windows <title>\n",
      stderr);
  return 2;
}
