/*
 * Checks the lock through real files in a temporary directory, all from one process. The steps
 * depend on order: first must stay alive while second is refused, and is released before again is
 * tried.
 */
#include "config/folder_lock.h"

#include <gtest/gtest.h>

#include "core/os.h"
#include "tests/support/temp_dir.h"

namespace config {
namespace {

// A second lock of one folder is refused and names the holder; another folder is free; a
// released lock can be taken again.
TEST(FolderLock, OneHolderPerFolder) {
  testsupport::TempDir dir;
  const std::string a = core::os::joinPath(dir.path(), "a");
  const std::string b = core::os::joinPath(dir.path(), "b");
  ASSERT_TRUE(core::os::mkdirAll(a));
  ASSERT_TRUE(core::os::mkdirAll(b));
  const std::string cfgA = core::os::joinPath(a, "config.json");

  auto first = lockConfigFolder(cfgA);
  ASSERT_TRUE(first.lock) << first.problem;
  // Refused even within one process, because each call opens the file anew and the lock belongs to
  // that opening.
  auto second = lockConfigFolder(cfgA);
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(second.problem, "");
  EXPECT_GT(second.holderPID, 0) << "the holder wrote its PID";
  EXPECT_EQ(heldElsewhereMessage(second.holderPID),
            "another agent is already running with this configuration (PID " +
                std::to_string(second.holderPID) + ")");
  EXPECT_EQ(heldElsewhereMessage(0), "another agent is already running with this configuration");

  auto other = lockConfigFolder(core::os::joinPath(b, "config.json"));
  EXPECT_TRUE(other.lock) << other.problem;

  first.lock.reset();
  auto again = lockConfigFolder(cfgA);
  EXPECT_TRUE(again.lock) << again.problem;

  // The folder "gone" is never created and the call makes only the file, so opening fails and
  // problem names the path.
  auto missing = lockConfigFolder(core::os::joinPath(dir.path(), "gone/config.json"));
  EXPECT_FALSE(missing.lock);
  EXPECT_NE(missing.problem.find("agent.lock"), std::string::npos) << missing.problem;
}

}  // namespace
}  // namespace config
