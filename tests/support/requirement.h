// Tests that need a service or privilege the machine may lack (a cupsd, root, network
// namespaces, an IPv6 loopback). On a developer's machine such a test skips; in CI (CI=true)
// it fails, so a passing CI run has been through every path.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

inline ::testing::TestPartResult::Type unmetRequirement() {
  return inCI() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace testsupport

// KV_REQUIRE(condition) << "what is missing"; ends the test when condition is false:
// skipped, or failed in CI.
#define KV_REQUIRE(condition)                                                              \
  if (condition) {                                                                         \
  } else                                                                                   \
    return ::testing::internal::AssertHelper(::testsupport::unmetRequirement(), __FILE__,  \
                                             __LINE__, "unmet requirement: " #condition) = \
               ::testing::Message()
