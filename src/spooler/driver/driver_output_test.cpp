// The driver output against the print system: a printer the system marks paused gets no job.
#include "spooler/driver/driver_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gdi/builtin_docs.h"
#include "spooler/queue/printer_list.h"
#include "tests/support/loopback_listener.h"

namespace spooler {
namespace {

// With no test device set, WriteDocument asks the queue watch about the printer before rendering,
// and returns the reported problem as its error.
TEST(DriverQueue, PausedPrinterGetsNoJob) {
  // A failed listing is treated like a missing queue and skips the test; checking it first also
  // keeps names from being dereferenced when it holds an error.
  auto names = ListSystemPrinters();
  if (!names || std::find(names->begin(), names->end(), "kv-off") == names->end())
    GTEST_SKIP() << "needs the disabled queue kv-off (scripts/test-services)";
  // Wine's winspool shows every CUPS queue with status 0.
  if (testing::runningUnderWine()) GTEST_SKIP() << "Wine's winspool reports no queue state";
  auto r = NewWindowsGDISpooler("kv-off")->WriteDocument(
      "Kestrovia paused test", gdi::BuildFallbackDocument({"never printed"}, "80mm", 80, "en"));
  ASSERT_FALSE(r) << "counted as printed";
  EXPECT_EQ(r.error().message, "printer is paused");
}

// Covers a job that fails in the queue: drawing it is not enough, because followJob's result
// decides what WriteDocument returns.
TEST(DriverQueue, JobTheQueueAbortsFails) {
  auto names = ListSystemPrinters();
  if (!names || std::find(names->begin(), names->end(), "kv-fail") == names->end())
    GTEST_SKIP() << "needs the failing queue kv-fail (scripts/test-services)";
  if (testing::runningUnderWine()) GTEST_SKIP() << "Wine's winspool reports no job state";
  auto r = NewWindowsGDISpooler("kv-fail")->WriteDocument(
      "Kestrovia failing test", gdi::BuildFallbackDocument({"never printed"}, "80mm", 80, "en"));
  ASSERT_FALSE(r) << "counted as printed";
  // Either message passes, since the failure may be reported for the job or for the printer
  // itself.
  EXPECT_THAT(r.error().message, ::testing::AnyOf("print job aborted", "printer is stopped"));
}

}  // namespace
}  // namespace spooler
