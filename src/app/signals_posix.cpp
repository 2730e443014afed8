#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/signals.h"

namespace app {

namespace {
// The handler only writes the signal number here; the watcher task reads it. Signals are
// caught rather than blocked because a blocked mask is inherited by every program the agent
// starts (the app window's browser), which could then no longer be interrupted or stopped.
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(signalPipe[1], &b, 1);  // a full pipe already holds a signal: enough
  errno = saved;
}
}  // namespace

void prepareSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  // Installed before any thread starts: a signal that comes early waits in the pipe until
  // the watcher runs, and is not lost or fatal meanwhile.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void startSignalWatcher(std::function<void(const std::string&)> onSignal) {
  if (signalPipe[0] < 0) return;
  std::thread([cb = std::move(onSignal)] {
    unsigned char b = 0;
    for (;;) {
      ssize_t n = ::read(signalPipe[0], &b, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    cb(b == SIGINT ? "interrupt" : "terminated");
    // Later signals still reach the handler and are left in the pipe: only the first one
    // starts the shutdown.
  }).detach();
}

void signalShutdownComplete() {}

}  // namespace app
