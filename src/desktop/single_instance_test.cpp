/*
 * Checks that a guard keeps a second holder of the same name out until it is released, and that an
 * unusable name gives a guard reporting nothing running.
 */
#include "desktop/single_instance.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop {
namespace {

TEST(SingleInstance, SecondHolderSeesTheFirstUntilItReleases) {
  const std::string name = "Local\\KestroviaAgentTestGuard";
  InstanceGuard first = AcquireSingleInstance(name);
  ASSERT_FALSE(first.alreadyRunning);
  InstanceGuard second = AcquireSingleInstance(name);
  EXPECT_TRUE(second.alreadyRunning);
  second.release();  // does nothing: it holds nothing
  // Shows that the release of second left the lock of first in place.
  EXPECT_TRUE(AcquireSingleInstance(name).alreadyRunning);

  first.release();
  first.release();  // a second call is harmless
  InstanceGuard third = AcquireSingleInstance(name);
  EXPECT_FALSE(third.alreadyRunning);
  third.release();
}

TEST(SingleInstance, UnusableNameRunsUnguarded) {
  InstanceGuard g = AcquireSingleInstance(std::string("Local\\a\0b", 9));
  EXPECT_FALSE(g.alreadyRunning);
  g.release();
}

}  // namespace
}  // namespace desktop
