// The points where the long-running activities join start-up and shutdown. Each group lives
// in its own file so that the entry point stays a plain sequence.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/flags.h"
#include "config/config.h"
#include "core/context.h"

namespace app {

struct AgentEnv {
  Flags flags;
  std::string appURL;    // "http://" + -addr
  bool desktop = false;  // desktop mode: not -headless
  config::Store* store = nullptr;
  core::Context root = core::Context::background();
  core::CancelFunc shutdown;  // the shutdown trigger; safe to pull many times
};

// Instance guard (desktop mode without -config), taken before the configuration is loaded.
// Returns false when another instance holds it and this process has handed over: the
// entry point then exits with status 0 at once.
bool acquireInstanceGuard(const AgentEnv& env);
void releaseInstanceGuard();

// The poll loop task, with the printed-jobs journal beside config.json.
void startPollLoop(const AgentEnv& env);
// After the shutdown trigger: lets the job in hand finish and be acknowledged, waiting at
// most kPollLoopStopBound (with the web server's grace the whole stop stays near 10 s).
inline constexpr std::chrono::seconds kPollLoopStopBound{8};
void finishPollLoop();

// The local web server task. Returns once the server has bound its address (true) or could
// not (false: reported, and the shutdown trigger pulled). Started before the poll loop.
bool startWebServer(const AgentEnv& env);
// Gives the web server its grace period to finish.
void stopWebServer();

// Desktop mode on the main thread; returns when it ends.
void runDesktopMode(const AgentEnv& env);
void closeAppWindows();

}  // namespace app
