/*
 * Checks on the running system that a lowered priority stays within its thread, and that syncing a
 * folder works or names the missing one.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/os.h"

namespace {

int niceOf(pid_t tid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(OsThreads, LoweringPriorityTouchesOnlyTheCallingThread) {
  const int before = niceOf(::gettid());
  int lowered = before;
  // The lowering runs on a throwaway thread because an unprivileged process usually cannot raise
  // its priority again, which would slow the tests after it.
  std::thread([&] {
    ASSERT_TRUE(core::os::lowerThisThreadPriority());
    lowered = niceOf(::gettid());
  }).join();
  EXPECT_EQ(lowered, std::min(before + 10, 19));
  EXPECT_EQ(niceOf(::gettid()), before);
}

// A folder is synced through a descriptor of its own; a missing one says which it was.
TEST(OsFiles, SyncDirectoryNeedsAFolder) {
  char tmpl[] = "/tmp/kv-syncdir-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  EXPECT_TRUE(core::os::syncDirectory(dir));
  auto missing = core::os::syncDirectory(dir + "/gone");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find(dir + "/gone"), std::string::npos);
  ::rmdir(tmpl);
}

}  // namespace
