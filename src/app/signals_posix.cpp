#include <pthread.h>
#include <signal.h>

#include <thread>

#include "app/signals.h"

namespace app {

namespace {
sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void prepareSignals() {
  sigset_t set = watchedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startSignalWatcher(std::function<void(const std::string&)> onSignal) {
  std::thread([cb = std::move(onSignal)] {
    sigset_t set = watchedSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    cb(sig == SIGINT ? "interrupt" : "terminated");
    // Later signals stay blocked and pending: only the first one starts the shutdown.
  }).detach();
}

void signalShutdownComplete() {}

}  // namespace app
