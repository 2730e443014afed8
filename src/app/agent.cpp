#include "app/agent.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/args.h"
#include "app/flags.h"
#include "app/hooks.h"
#include "app/logging.h"
#include "app/signals.h"
#include "app/version.h"
#include "config/config.h"
#include "config/folder_lock.h"
#include "core/log.h"
#include "core/os.h"

namespace app {

int runAgent(int argc, char** argv) {
  core::os::prepareStdStreams();
  std::string program = programName(argc, argv);
  FlagParse parsed = parseFlags(processArgs(argc, argv));
  if (parsed.outcome == FlagParse::Help) {
    std::fputs(usageText(program).c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == FlagParse::Error) {
    std::fputs((parsed.message + "\n" + usageText(program)).c_str(), stderr);
    return 2;
  }

  AgentEnv env;
  env.flags = parsed.flags;
  if (env.flags.version) {
    std::printf("Kestrovia Local Print Agent v%s (%s/%s)\n", kVersion, core::os::osName().c_str(),
                core::os::archName().c_str());
    std::fflush(stdout);
    return 0;
  }
  env.appURL = "http://" + env.flags.addr;
  env.desktop = !env.flags.headless;

  bool guarded = env.desktop && env.flags.config.empty();
  if (guarded && !acquireInstanceGuard(env)) return 0;

  auto store = config::Store::Load(env.flags.config);
  if (!store) {
    core::log::print("Failed to load config: " + store.error().message);
    return 1;
  }
  env.store = store->get();
  // Before the log is taken over: a second agent on this folder only says why it goes.
  config::FolderLockResult folder = config::lockConfigFolder(env.store->Path());
  if (!folder.lock && folder.problem.empty()) {
    core::log::print(config::heldElsewhereMessage(folder.holderPID));
    if (guarded) releaseInstanceGuard();
    return 1;
  }
  setupLogging(env.store->Path(), env.flags.headless);
  // A folder that cannot be locked (a read-only one) still runs: unguarded, as before.
  if (!folder.lock) core::log::print("Cannot lock the configuration folder: " + folder.problem);

  auto [root, shutdown] = core::withCancel(core::Context::background());
  env.root = root;
  env.shutdown = shutdown;

  // The page's address first: an agent that cannot have it never polls.
  if (!startWebServer(env)) {
    core::log::print("another program (another agent?) uses " + env.flags.addr);
    stopWebServer();
    if (guarded) releaseInstanceGuard();
    store->release();
    return 1;
  }
  startPollLoop(env);

  startSignalWatcher([shutdown](const std::string& name) {
    core::log::print("Received " + name + ", shutting down Kestrovia Local Agent...");
    shutdown();
  });

  if (env.flags.headless)
    root.wait();
  else
    runDesktopMode(env);

  shutdown();
  finishPollLoop();
  if (env.desktop) closeAppWindows();
  stopWebServer();
  shutdown();
  if (guarded) releaseInstanceGuard();
  signalShutdownComplete();
  // The store stays alive: the poll loop task is not waited for and may still read it.
  store->release();
  return 0;
}

}  // namespace app
