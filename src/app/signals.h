// Tells once of the first interrupt or termination request ("interrupt" / "terminated").
#pragma once

#include <functional>
#include <string>

namespace app {

// Call first thing in main, before any thread starts, so a signal that comes before the
// watcher runs waits for it (POSIX catches the signals into a pipe; nothing is masked).
void prepareSignals();
// Starts the watcher task; onSignal runs on it once, with the signal's name.
void startSignalWatcher(std::function<void(const std::string&)> onSignal);
// Lets a console close/logoff/shutdown handler know the orderly shutdown has finished.
void signalShutdownComplete();

}  // namespace app
