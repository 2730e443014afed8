#include <windows.h>

#include <atomic>
#include <mutex>

#include "app/signals.h"

namespace app {

namespace {
std::function<void(const std::string&)>* g_callback = nullptr;
std::atomic<bool> g_fired{false};
HANDLE g_done = nullptr;

BOOL WINAPI consoleHandler(DWORD type) {
  const char* name = nullptr;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      name = "interrupt";
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      name = "terminated";
      break;
    default:
      return FALSE;
  }
  if (!g_fired.exchange(true) && g_callback) (*g_callback)(name);
  // Windows ends the process when the handler of a close event returns: let the orderly
  // shutdown (the job in hand included, about 10 s at most) finish first. The system may
  // still end the process sooner on its own time limit.
  if (type >= CTRL_CLOSE_EVENT && g_done) WaitForSingleObject(g_done, 12000);
  return TRUE;
}
}  // namespace

void prepareSignals() {}

void startSignalWatcher(std::function<void(const std::string&)> onSignal) {
  g_callback = new std::function<void(const std::string&)>(std::move(onSignal));
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

void signalShutdownComplete() {
  if (g_done) SetEvent(g_done);
}

}  // namespace app
