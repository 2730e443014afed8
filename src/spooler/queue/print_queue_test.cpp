// The RAW output and the printer list against a real print system: winspool under Wine (which
// hands the jobs to CUPS) or the CUPS stand-in on Linux. scripts/test-services starts cupsd
// with the raw queue "kv-raw", whose capture backend stores each job under its title.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/os.h"
#include "core/text.h"
#include "escpos/builder.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/windows_raw.h"

namespace spooler {
namespace {

using ::testing::StartsWith;

constexpr const char* kQueue = "kv-raw";
#ifdef _WIN32
const std::filesystem::path kCaptureDir = "Z:/tmp/kv-raw-capture";
constexpr const char* kOpenCall = "OpenPrinterW";
#else
const std::filesystem::path kCaptureDir = "/tmp/kv-raw-capture";
constexpr const char* kOpenCall = "cupsGetNamedDest";
#endif

bool rawQueueInstalled() {
  auto names = ListSystemPrinters();
  return names && std::find(names->begin(), names->end(), kQueue) != names->end();
}

#define REQUIRE_RAW_QUEUE()                                     \
  if (!rawQueueInstalled())                                     \
  GTEST_SKIP() << "needs cupsd with the raw queue \"" << kQueue \
               << "\" (scripts/test-services start; under Wine start it before the prefix)"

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
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path)) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(RawQueue, BytesArriveUnchanged) {
  REQUIRE_RAW_QUEUE();
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  std::string noise(256 << 10, '\0');
  ASSERT_TRUE(core::os::randomBytes(noise.data(), noise.size()));
  data += noise;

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
       "\x1b\x40\x1b\x74\x13"
       "Caf\x82 5,00 \xd5\nStra\xe1"
       "e ?\n" +
           cut},
      {"gb18030",
       "\x1b\x40"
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

TEST(RawQueue, PrinterListNamesTheQueue) {
  REQUIRE_RAW_QUEUE();
  auto names = ListSystemPrinters();
  ASSERT_TRUE(names) << names.error().message;
  for (const auto& n : *names) EXPECT_FALSE(n.empty());
}

}  // namespace
}  // namespace spooler
