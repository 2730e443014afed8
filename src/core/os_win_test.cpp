/*
 * Checks that lowering a thread's priority changes that thread alone, comparing the levels of a
 * worker and the test thread.
 */
#include <gtest/gtest.h>
#include <windows.h>  // first: the headers after it need its types

#include <thread>

#include "core/os.h"

namespace {

TEST(OsThreads, LoweringPriorityTouchesOnlyTheCallingThread) {
  const int before = GetThreadPriority(GetCurrentThread());
  int lowered = before;
  // join makes lowered ready to read below.
  std::thread([&] {
    ASSERT_TRUE(core::os::lowerThisThreadPriority());
    lowered = GetThreadPriority(GetCurrentThread());
  }).join();
  EXPECT_EQ(lowered, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before);
}

}  // namespace
