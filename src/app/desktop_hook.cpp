// Desktop mode: one instance per user, the tray on the main thread, the app window at start
// (unless -minimized), and the app windows closed when the agent stops.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/hooks.h"
#include "app/poll_hook.h"
#include "core/log.h"
#include "core/text.h"
#include "desktop/appwindow.h"
#include "desktop/single_instance.h"
#include "desktop/tray.h"
#include "poller/poller.h"

namespace app {

namespace {
desktop::InstanceGuard instanceGuard;

std::string trayTooltip(const poller::StatusSnapshot& s) {
  std::string state = core::asciiUpper(s.State);
  std::string printed = core::itoa(s.TotalPrinted) + " printed)";
  if (s.PrinterName.empty()) return "Kestrovia Agent \u2014 " + state + " (" + printed;
  return "Kestrovia Agent \u2014 " + s.PrinterName + " (" + state + ", " + printed;
}

desktop::TrayCallbacks trayCallbacks(const AgentEnv& env) {
  desktop::TrayCallbacks cb;
  std::string url = env.appURL;
  core::CancelFunc shutdown = env.shutdown;
  cb.OnOpen = [url] { desktop::OpenAppWindow(url); };
  cb.OnTestPrint = [] {
    // The outcome is in the activity list; nothing to do with the error here.
    if (auto p = runningPoller()) (void)p->PrintLocalTestPage();
  };
  cb.OnPollNow = [] {
    if (auto p = runningPoller()) p->Wake();
  };
  cb.OnQuit = [shutdown] {
    core::log::print("User requested Quit from system tray.");
    desktop::CloseAppWindows();
    shutdown();
  };
  cb.TestPrintsPage = [store = env.store] { return store->Get().OutputMode == config::kModeGDI; };
  cb.GetTooltip = []() -> std::string {
    auto p = runningPoller();
    return p ? trayTooltip(p->Snapshot()) : std::string();
  };
  // The tooltip shows the state, the printer and the count: the tray sleeps until one changes.
  cb.WaitTooltipChange = [seen = uint64_t{0}](std::stop_token stop) mutable {
    if (auto p = runningPoller()) {
      seen = p->waitSummaryChange(seen, stop);
      return;
    }
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    never.wait(lock, stop, [] { return false; });
  };
  return cb;
}
}  // namespace

bool acquireInstanceGuard(const AgentEnv& env) {
  instanceGuard = desktop::AcquireSingleInstance(desktop::kInstanceMutexName);
  if (!instanceGuard.alreadyRunning) return true;
  // The running instance shows its window (or one opens at this address); no log line, as
  // this process never owned the log.
  desktop::OpenAppWindow(env.appURL);
  return false;
}

void releaseInstanceGuard() {
  if (instanceGuard.release) instanceGuard.release();
}

void runDesktopMode(const AgentEnv& env) {
  if (!env.flags.minimized)
    std::thread([url = env.appURL] { desktop::OpenAppWindow(url); }).detach();
  // A tray that cannot start is not reported: shutdown follows at once.
  (void)desktop::RunTray(env.root, trayCallbacks(env));
}

void closeAppWindows() {
  desktop::CloseAppWindows();
}

}  // namespace app
