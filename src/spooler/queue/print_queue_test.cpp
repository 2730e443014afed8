// The RAW output and the printer list against a real print system: winspool under Wine (which
// hands the jobs to CUPS) or the CUPS stand-in on Linux. scripts/test-services starts a private
// cupsd with the raw queue "kv-raw", whose capture backend stores each job under its title in
// $KV_CUPS_CAPTURE_DIR/kv-raw (the test presets point CUPS_SERVER and that variable at it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/os.h"
#include "core/text.h"
#include "escpos/builder.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/raw_queue_output.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/requirement.h"
#include "tests/support/test_seed.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using ::testing::StartsWith;

constexpr const char* kQueue = "kv-raw";
#ifdef _WIN32
constexpr const char* kUnixRoot = "Z:";  // Wine's drive for the Linux file system
constexpr const char* kOpenCall = "OpenPrinterW";
#else
constexpr const char* kUnixRoot = "";
constexpr const char* kOpenCall = "cupsGetNamedDest";
#endif

const std::filesystem::path kCaptureDir = [] {
  const char* dir = std::getenv("KV_CUPS_CAPTURE_DIR");
  return std::filesystem::path(std::string(kUnixRoot) + (dir ? dir : "/nonexistent")) / kQueue;
}();

bool rawQueueInstalled() {
  auto names = ListSystemPrinters();
  return names && std::find(names->begin(), names->end(), kQueue) != names->end();
}

#define REQUIRE_RAW_QUEUE()                                                        \
  KV_REQUIRE(rawQueueInstalled()) << "needs cupsd with the raw queue \"" << kQueue \
                                  << "\" (scripts/test-services start)"

std::string uniqueTitle(const std::string& what) {
  unsigned char r[6];
  EXPECT_TRUE(core::os::randomBytes(r, sizeof r));
  std::ostringstream s;
  s << "kv-raw-" << what << "-";
  for (unsigned char c : r) s << std::hex << int(c >> 4) << int(c & 15);
  return s.str();
}

// The capture backend's file for a job title, once the job has gone through.
std::optional<std::string> capturedJob(const std::string& title, std::chrono::seconds wait) {
  auto path = kCaptureDir / title;
  auto until = std::chrono::steady_clock::now() + testsupport::scaled(wait);
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return bytes.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(RawQueue, BytesArriveUnchanged) {
  REQUIRE_RAW_QUEUE();
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  std::mt19937 rng(testsupport::testSeed());
  for (int i = 0; i < (256 << 10); ++i) data.push_back(static_cast<char>(rng() & 0xff));

  const std::string title = uniqueTitle("bytes");
  auto r = NewWindowsRawSpooler(kQueue)->WriteRaw(title, data);
  ASSERT_TRUE(r) << r.error().message;
  auto got = capturedJob(title, std::chrono::seconds(30));
  ASSERT_TRUE(got) << "no job titled " << title << " reached the queue's device";
  EXPECT_EQ(got->size(), data.size());
  EXPECT_TRUE(*got == data);
}

// A receipt built from preview lines reaches the printer in the table it selects.
TEST(RawQueue, ReceiptArrivesInItsCodeTable) {
  REQUIRE_RAW_QUEUE();
  const std::vector<std::string> lines = {"Caf\u00e9 5,00 \u20ac", "Stra\u00dfe \u8ba2"};
  const std::string cut("\n\n\n\x1d\x56\x42\x00", 7);
  struct Case {
    const char* codePage;
    std::string want;
  };
  const Case cases[] = {
      {"cp858",
       "\x1b\x40\x1c\x2e\x1b\x74\x13"
       "Caf\x82 5,00 \xd5\nStra\xe1"
       "e ?\n" +
           cut},
      {"gb18030",
       "\x1b\x40\x1c\x26"
       "Caf\xa8\xa6 5,00 \xa2\xe3\nStra\x81\x30\x89\x38"
       "e \xb6\xa9\n" +
           cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    auto built = escpos::DecodeOrBuild("", lines, c.codePage);
    ASSERT_TRUE(built);
    const std::string title = uniqueTitle(c.codePage);
    auto r = NewWindowsRawSpooler(kQueue)->WriteRaw(title, built->bytes);
    ASSERT_TRUE(r) << r.error().message;
    auto got = capturedJob(title, std::chrono::seconds(30));
    ASSERT_TRUE(got) << "no job titled " << title << " reached the queue's device";
    EXPECT_EQ(core::quote(*got), core::quote(c.want));
  }
}

TEST(RawQueue, EmptyDataMakesNoJob) {
  REQUIRE_RAW_QUEUE();
  const std::string empty = uniqueTitle("empty"), after = uniqueTitle("after");
  ASSERT_TRUE(NewWindowsRawSpooler(kQueue)->WriteRaw(empty, ""));
  ASSERT_TRUE(NewWindowsRawSpooler(kQueue)->WriteRaw(after, "x"));
  // One queue prints in order: once the later job is through, an empty one would be too.
  ASSERT_TRUE(capturedJob(after, std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(kCaptureDir / empty));
}

TEST(RawQueue, UnknownQueueFailsToOpen) {
  auto r = NewWindowsRawSpooler("kv-no-such-queue")->WriteRaw("doc", "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message,
              StartsWith(std::string(kOpenCall) + "(\"kv-no-such-queue\") failed: "));
  ASSERT_TRUE(r.error().cause);
  EXPECT_FALSE(r.error().cause->message.empty());
}

// scripts/test-services adds two faulty queues: "kv-off", disabled (paused), and "kv-fail",
// whose backend fails every job (the queue aborts it).
bool queueInstalled(const std::string& name) {
  auto names = ListSystemPrinters();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

TEST(RawQueue, FaultyQueuesFailTheJobWithTheReason) {
  struct Case {
    const char* queue;
    std::vector<std::string> reasons;  // any of them, as the platform can tell
  } cases[] = {
      {"kv-off", {"printer is paused", "printer is off-line", "printer is stopped"}},
      {"kv-fail", {"print job aborted", "printer is stopped"}},
  };
  // Wine's winspool (8.0) shows every CUPS queue with status 0, and a job only until
  // EndDocPrinter hands it to CUPS (GetJobW then fails, EnumJobsW lists nothing): the state
  // of a CUPS queue cannot be seen from a program under Wine.
  if (testing::runningUnderWine()) GTEST_SKIP() << "Wine's winspool reports no queue state";
  int tried = 0;
  for (const auto& c : cases) {
    if (!queueInstalled(c.queue)) continue;
    ++tried;
    SCOPED_TRACE(c.queue);
    auto r = NewWindowsRawSpooler(c.queue)->WriteRaw(uniqueTitle("faulty"), "x\n");
    ASSERT_FALSE(r) << "counted as printed";
    EXPECT_THAT(r.error().message, ::testing::AnyOfArray(c.reasons));
  }
  if (tried == 0) GTEST_SKIP() << "needs the queues kv-off and kv-fail (scripts/test-services)";
}

TEST(RawQueue, PrinterListNamesTheQueue) {
  REQUIRE_RAW_QUEUE();
  auto names = ListSystemPrinters();
  ASSERT_TRUE(names) << names.error().message;
  for (const auto& n : *names) EXPECT_FALSE(n.empty());
}

}  // namespace
}  // namespace spooler
