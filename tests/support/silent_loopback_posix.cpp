/*
 * Both entry points turn their needs into a list of shell commands and pass it to
 * inFreshNamespace(), which runs them and then fn on a new thread. The first step that fails ends
 * the thread with an error and fn is not called.
 */
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/silent_loopback.h"

namespace spooler::testing {
namespace {

// The command runs in the calling thread's network namespace (fork copies it).
bool run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs fn on a thread in a fresh network namespace after the set-up commands succeeded.
core::Result<void> inFreshNamespace(const std::vector<std::string>& setup,
                                    const std::function<void()>& fn) {
  core::Result<void> result;
  std::thread t([&] {
    // Affects only the calling thread, so the caller's own thread stays in its old namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      result = core::fail(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
      return;
    }
    if (!run("ip link set lo up")) {
      result = core::fail("could not bring the namespace's loopback up");
      return;
    }
    for (const auto& cmd : setup) {
      if (!run(cmd)) {
        result = core::fail("set-up failed: " + cmd);
        return;
      }
    }
    fn();
  });
  // The thread writes result and uses fn by reference, so it must end before either is touched or
  // goes away.
  t.join();
  return result;
}

}  // namespace

core::Result<void> runWithSilentLoopback(int port, const std::vector<std::string>& answering,
                                         const std::function<void()>& fn) {
  const std::string p = std::to_string(port);
  std::vector<std::string> rules;
  for (const auto& ip : answering)
    rules.push_back("iptables -w -A INPUT -p tcp --syn -d " + ip + " --dport " + p + " -j ACCEPT");
  // Goes last because iptables takes the first matching rule: placed earlier, it would drop the
  // answering addresses too.
  rules.push_back("iptables -w -A INPUT -p tcp --syn -d 127.0.0.0/8 --dport " + p + " -j DROP");
  return inFreshNamespace(rules, fn);
}

core::Result<void> runWithFreshLoopback(const std::function<void()>& fn) {
  return inFreshNamespace({}, fn);
}

}  // namespace spooler::testing
