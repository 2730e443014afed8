// The CUPS stand-in against a private scheduler of the test's own (no queues at all) and
// against no scheduler, without touching the machine's cupsd.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "spooler/queue/printer_list.h"
#include "spooler/queue/raw_queue_output.h"
#include "tests/support/requirement.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

// Drives the CUPS queue code through its public functions, once with a scheduler started in a
// temporary directory and once with a socket path nobody listens on. PrivateCupsd writes its
// configuration, spawns the process and is polled through ready() before the check relies on it.
// withServer then directs the calls to the chosen socket.
extern char** environ;

namespace spooler {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// CUPS keeps the server choice per thread, so each check runs on a thread of its own.
template <typename F>
void withServer(const std::string& server, F f) {
  // Joined before returning, so f may use the caller's locals by reference and its results are
  // visible afterwards.
  std::thread([&] {
    cupsSetServer(server.c_str());
    f();
  }).join();
}

class PrivateCupsd {
 public:
  explicit PrivateCupsd(const std::string& dir) : dir_(dir), socket_(dir + "/cups.sock") {
    for (const char* d : {"spool", "cache", "state", "log"})
      std::filesystem::create_directories(dir + "/" + d);
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // cupsd is spawned to read them.
    std::ofstream(dir + "/cupsd.conf") << "Listen " << socket_
                                       << "\nBrowsing No\nBrowseLocalProtocols none\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n"
                                          "</Location>\n";
    std::ofstream(dir + "/cups-files.conf")
        << "ServerRoot " << dir << "\nRequestRoot " << dir << "/spool\nCacheDir " << dir
        << "/cache\nStateDir " << dir << "/state\nErrorLog " << dir << "/log/error_log\n";
    std::string conf = dir + "/cupsd.conf", files = dir + "/cups-files.conf";
    // With -f cupsd stays in the foreground, so pid_ is the scheduler itself and the destructor
    // can stop and reap it.
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawnp(&pid_, "cupsd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
  }
  ~PrivateCupsd() {
    // After a failed spawn pid_ is 0, and kill with 0 would signal the test's whole process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the scheduler answers on its socket.
  bool ready() {
    bool up = false;
    testsupport::eventually(
        [&] {
          // The socket file alone does not prove that requests are answered, so a listing must
          // succeed too; an empty one counts. A failed spawn ends the polling at once with up
          // still false.
          if (pid_ > 0 && std::filesystem::exists(socket_))
            withServer(socket_, [&] { up = static_cast<bool>(ListSystemPrinters()); });
          return pid_ <= 0 || up;
        },
        std::chrono::seconds(5));
    return up;
  }
  const std::string& socket() const { return socket_; }

 private:
  std::string dir_, socket_;
  pid_t pid_ = 0;
};

TEST(CupsStandIn, SchedulerWithoutQueues) {
  KV_REQUIRE(geteuid() == 0) << "a private cupsd needs root";
  testsupport::TempDir dir;
  // Declared after dir, so the scheduler has exited before dir is destroyed.
  PrivateCupsd cupsd(dir.path());
  KV_REQUIRE(cupsd.ready()) << "cupsd could not be started";
  withServer(cupsd.socket(), [&] {
    auto names = ListSystemPrinters();
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_THAT(*names, IsEmpty());
    auto r = NewWindowsRawSpooler("Receipt")->WriteRaw("doc", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "cupsGetNamedDest(\"Receipt\") failed: The printer or class does not exist.");
  });
}

TEST(CupsStandIn, NoScheduler) {
  testsupport::TempDir dir;
  withServer(dir.path() + "/absent.sock", [&] {
    auto names = ListSystemPrinters();
    ASSERT_FALSE(names);
    // Only the lead is compared, because the text CUPS gives in parentheses depends on the system.
    EXPECT_THAT(names.error().message,
                StartsWith("cupsGetDests2 failed: CUPS scheduler unavailable"));
    auto r = NewWindowsRawSpooler("Receipt")->WriteRaw("doc", "x");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, StartsWith("cupsGetNamedDest(\"Receipt\") failed: "));
  });
}

}  // namespace
}  // namespace spooler
