// The seed of a randomised test: KV_TEST_SEED when set, else a fresh one. It is printed (and
// recorded in the test's XML properties), so a failed run can be repeated with the same data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>

namespace testsupport {

inline uint32_t testSeed() {
  const char* v = std::getenv("KV_TEST_SEED");
  const uint32_t seed =
      v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : std::random_device{}();
  std::cout << "seed " << seed << " (repeat with KV_TEST_SEED=" << seed << ")\n";
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace testsupport
